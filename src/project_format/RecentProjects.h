#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace Quarvex::ProjectHelpers {

/// Display name and location (folder or server address) of a recently used project.
using RecentProject = std::pair<QString, QString>;

/// The recent projects, most recently used first.
std::vector<RecentProject> recentProjects();
/// Puts (name, location) at the front; an equal entry elsewhere in the list moves there.
void pushToRecentFront(const QString &name, const QString &location);
/// Renames the first entry with that location.
void projectRenamed(const QString &location, const QString &newName);
/// Gives the first entry with the old location the new one.
void projectMoved(const QString &oldLocation, const QString &newLocation);
/// Removes the first entry with that location.
void removeFromRecent(const QString &location);
void clearRecent();

}  // namespace Quarvex::ProjectHelpers
