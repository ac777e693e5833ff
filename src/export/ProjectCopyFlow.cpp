/*
 * Copies a project either into a local folder or to a server, and reports failures as values to
 * the caller. The local path copies the folder first and, only with `ownData`, opens that copy to
 * bring the images in and rewrite its project file. The server path leaves the transfer to the
 * project and turns its outcome into a warning text or an error.
 */
#include "export/ProjectCopyFlow.h"

#include "network/Network.h"
#include "project/Project.h"
#include "project_format/ProjectCopy.h"

#include <Quarvex/Core/Url.h>

#include <QCoreApplication>

#include <stdexcept>

namespace Quarvex::Export {

LocalCopyResult copyProjectLocally(const LocalCopyRequest &request, Progress *progress,
                                   const ProjectFileWriter &writeProjectFile)
{
    LocalCopyResult result;
    try {
        result.name = ProjectHelpers::copyLocalProject(request.source, request.destination,
                                                       request.datasets)
                          ->settings()
                          .name;
        if (!request.ownData)
            return result;
        // Reads from the destination, not the source, so the loading and rewriting below concern
        // the copy.
        ProjectHelpers::ProjectDB database = ProjectHelpers::readProjectDB(
            ProjectHelpers::readRootProperties(request.destination));
        std::unique_ptr<Project> copy
            = Project::loadLocalProject(request.destination, database.project, false);
        ProjectHelpers::makeDataOwned(*copy, progress);
        // Starts from fresh properties, so no project entry read before makeDataOwned survives;
        // the rest of the database is passed on as read.
        database.project = Properties("project");
        copy->configuration(&database.project);
        // Without its file the copy would still point at the original images.
        if (!writeProjectFile(request.destination, std::move(database)))
            result.error = QCoreApplication::translate(
                "ExportView", "Could not write the project file of the copy.");
    } catch (const std::exception &error) {
        // An exception from the folder copy leaves only `error` set; one from a later step leaves
        // `name` set as well.
        result.error = QString::fromStdString(error.what());
    }
    return result;
}

Utils::Expected<QString, Error>
copyProjectToServer(const Project &project, const QString &address,
                    const std::optional<std::set<QString>> &datasets,
                    std::shared_ptr<Network::AuthorizationProvider> provider, Progress *progress)
{
    // Named so that it lives until the function returns; an unnamed temporary would end before
    // copyToRemote starts.
    const Network::TransferHandleScope transfers;
    auto copied = project.copyToRemote(Filesystem::Url(address.trimmed().toStdString()), datasets,
                                       std::move(provider), progress);
    if (!copied)
        return makeError(Error::Code::Failed, copied.error());
    return QString::fromStdString(copied->warning);
}

}  // namespace Quarvex::Export
