#pragma once

#include <QJsonObject>

namespace Quarvex {

class Project;
struct ProjectParts;

/// Applying the change events of a server project's stream to the open project: dataset records
/// added, changed, deleted, locked and unlocked, new thumbnails, label maps and annotations.
/// Changes the project does not follow (configuration, permissions, deletion of the project,
/// unknown events) are announced through the project's signalServerMessage. GUI thread.
class ProjectRemoteEvents
{
public:
    /// Refuses events of projects that are not on a server and events whose timestamp is not
    /// `latest` + 1; every other event advances `latest`, also when it cannot be applied.
    static bool apply(Project &project, const ProjectParts &parts, int &latest, int timestamp,
                      const QJsonObject &event);
    /// True for an event that deletes a dataset record.
    static bool deletesDataset(const QJsonObject &event);
};

}  // namespace Quarvex
