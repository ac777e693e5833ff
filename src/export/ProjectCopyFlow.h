#pragma once

#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <functional>
#include <optional>
#include <set>

namespace Quarvex {

class Progress;

namespace Export {

/// A copy of the open project into a local folder, as the export page's copy panel asks it.
struct LocalCopyRequest
{
    QString source;  ///< the project's folder
    QString destination;
    /// Only these datasets (by identifier); all without a set.
    std::optional<std::set<QString>> datasets;
    /// The copy gets its own copies of the datasets' images.
    bool ownData = false;
};

/// What a local copy did: `name` is set once the copy exists (it belongs in the recent
/// projects), `error` when any step failed (the copy may exist nevertheless).
struct LocalCopyResult
{
    std::optional<QString> name;
    std::optional<QString> error;
};

/// Writes the project file of a copy; false when it could not.
using ProjectFileWriter = std::function<bool(const QString &folder, ProjectHelpers::ProjectDB)>;

/// Copies the project folder, and with `ownData` then opens the copy, copies the datasets'
/// images into it and writes its project file through `writeProjectFile`. Works only on files
/// and a project of its own, so it may run on a worker thread; `progress` may be null.
LocalCopyResult copyProjectLocally(const LocalCopyRequest &request, Progress *progress,
                                   const ProjectFileWriter &writeProjectFile
                                   = ProjectHelpers::writeProjectDB);

/// Copies the project to a server project at an address: a report of what could not be
/// uploaded (empty when everything was), or the error that stopped the copy.
using RemoteCopyFunction = std::function<Utils::Expected<QString, Error>(
    const QString &address, const std::optional<std::set<QString>> &datasets, Progress *progress)>;

/// The server side of the copy as this version has it: copies to a server are not available.
Utils::Expected<QString, Error>
copyProjectToServer(const QString &address, const std::optional<std::set<QString>> &datasets,
                    Progress *progress);

}  // namespace Export
}  // namespace Quarvex
