#pragma once

#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Error.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Quarvex {

class Progress;
class Project;
namespace Network {
class AuthorizationProvider;
}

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

/// Copies the project to a new project on the server at an address with a logged-in provider
/// (null: not logged in), on the calling thread, which gets its own transfer handle for the
/// time of the copy: a report of what could not be uploaded (empty when everything was), or the
/// error that stopped the copy. The new server project is not kept open.
Utils::Expected<QString, Error>
copyProjectToServer(const Project &project, const QString &address,
                    const std::optional<std::set<QString>> &datasets,
                    std::shared_ptr<Network::AuthorizationProvider> provider, Progress *progress);

}  // namespace Export
}  // namespace Quarvex
