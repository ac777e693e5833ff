#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Quarvex {
class Progress;
class Project;
}  // namespace Quarvex

namespace Quarvex::ProjectHelpers {

/// Copies one file; true on success. The target does not exist yet.
using FileCopyFunction = std::function<bool(const QString &from, const QString &to)>;
/// Shows a message to the user (title, text).
using InformFunction = std::function<void(const QString &title, const QString &text)>;

/// Copies a local project into an empty (or missing) folder, optionally keeping only the
/// datasets whose identifiers are listed. Throws std::runtime_error; files that could not be
/// copied are counted and reported after all others were copied, and then no project file is
/// written. The returned copy has already been written to the destination.
std::unique_ptr<Project> copyLocalProject(const QString &source, const QString &destination,
                                          const std::optional<std::set<QString>> &datasets);

/// Copies every referenced dataset image into the project's own data folder; nothing for a
/// server project. Throws std::runtime_error "Not all datasets could be copied" after trying
/// all; on success tells the user through inform (may be empty).
void makeDataOwned(Project &project, Progress *progress, const InformFunction &inform = {});

/// Replaces the file copy of copyLocalProject (an empty function restores QFile::copy).
void setFileCopyFunction(FileCopyFunction copy);

}  // namespace Quarvex::ProjectHelpers
