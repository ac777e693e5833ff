#include "io/ServerProjectStorage.h"

#include "common/QFormat.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "dataset/DataSource.h"
#include "dataset/ProjectContext.h"
#include "io/LocalDataCache.h"
#include "network/DatasetLocks.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QImage>

namespace Quarvex::IO {

namespace {

bool localCacheEnabled()
{
    return VindraSettings().localCacheEnabled.value();
}

// What the server client cannot do yet.
Utils::Unexpected<Error> notAvailable(const char *operation)
{
    return makeError(Error::Code::NotAvailableForServerProjects,
                     Utils::notAvailableForServerProjects(operation) + ".");
}

// The same, logged with the dataset it was asked for.
Utils::Unexpected<Error> notAvailable(const char *operation, const QString &datasetId)
{
    auto error = notAvailable(operation);
    QVX_LOG_ERROR("", "{} (dataset {})", Utils::notAvailableForServerProjects(operation),
                  datasetId.toStdString());
    return error;
}

}  // namespace

Filesystem::Url ServerProjectStorage::dataSourceUrl(const ProjectContext &project,
                                                    const QString &datasetId,
                                                    const DataSource &source) const
{
    if (source.path.empty())
        return Filesystem::Url(fmt::format("{}/datasets/{}/download",
                                           project.projectPath().toStdString(),
                                           datasetId.toStdString()));
    if (!source.externalId)
        return {};
    const auto external = project.findExternalDataStorage(*source.externalId);
    if (!external)
        return {};
    return Filesystem::Url(external->url.string() + "/" + source.path);
}

QString ServerProjectStorage::datasetThumbnailPath(const ProjectContext &project,
                                                   const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/datasets/{}/thumbnail"), project.projectPath(),
                        datasetId);
}

QString ServerProjectStorage::labelMapThumbnailPath(const ProjectContext &project,
                                                    const QString &layerId,
                                                    const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/datasets/{}/layers/{}/thumbnail"), project.projectPath(),
                        datasetId, layerId);
}

ProjectStorage::Result ServerProjectStorage::updateRecord(RecordField field)
{
    // The server client has no dataset update request yet, so an edit can only be reported as
    // refused; the record stays as it is.
    std::string message;
    switch (field) {
    case RecordField::Name:
        message = "Could not update dataset 'name'";
        break;
    case RecordField::Comments:
        message = "Could not update dataset 'comment'";
        break;
    case RecordField::ReadOnly:
        message = "Could not update dataset 'readonly'";
        break;
    case RecordField::Tags:
        message = "Could not update dataset 'tags'";
        break;
    case RecordField::Grouping:
        message = "Could not update dataset 'grouping' metadata";
        break;
    case RecordField::ViewerMetadata:
        message = "Could not update dataset 'viewer' metadata";
        break;
    }
    QVX_LOG_ERROR("", "{}", message);
    return makeError(Error::Code::NotAvailableForServerProjects, std::move(message));
}

ProjectStorage::Result ServerProjectStorage::lockDataset(const QString &, const std::string &)
{
    return notAvailable("Locking datasets for an import");
}

ProjectStorage::Result ServerProjectStorage::saveImage(const SharedImageSet &, const QString &,
                                                       Progress *)
{
    return notAvailable("Writing dataset images");
}

std::optional<Network::DatasetLock>
ServerProjectStorage::acquireDatasetLock(const ProjectContext &project, const QString &datasetId,
                                         const std::string &token)
{
    const auto provider = project.authProviderShared();
    if (!provider)
        return std::nullopt;
    return Network::lockDataset(Filesystem::Url(project.projectPath().toStdString()),
                                datasetId.toStdString(), token, *provider);
}

ProjectStorage::Result ServerProjectStorage::releaseDatasetLock(const ProjectContext &project,
                                                                const QString &datasetId,
                                                                const std::string &token)
{
    const auto provider = project.authProviderShared();
    if (!provider)
        return makeError(Error::Code::Refused, "The project has no connection to its server");
    if (!Network::unlockDataset(Filesystem::Url(project.projectPath().toStdString()),
                                datasetId.toStdString(), token, *provider))
        return makeError(Error::Code::Io, "The lock of dataset " + datasetId.toStdString()
                                              + " could not be released");
    return {};
}

QString ServerProjectStorage::saveFailureHint(const QString &projectLocation) const
{
    // Rich text: the address is escaped, and only a web address becomes a link.
    const QString escaped = projectLocation.toHtmlEscaped();
    const std::string scheme = Filesystem::Url(projectLocation.toStdString()).scheme();
    const QString target
        = (scheme == "http" || scheme == "https") ? fmt::qformat(
              QStringLiteral("<a style=\"color:#29abe2;\" href=\"{}\">{}</a>"), escaped, escaped)
                                                  : escaped;
    return fmt::qformat(QStringLiteral(" Please check that a connection to the server at {} "
                                       "can still be established."),
                        target);
}

std::unique_ptr<SharedImageSet>
ServerProjectStorage::loadCachedDatasetImage(const ProjectContext &project,
                                             const QString &datasetId, Progress *progress)
{
    if (!localCacheEnabled())
        return nullptr;
    return loadSharedImageSetFromLocalCache(datasetId.toStdString(), project.projectPath(),
                                            progress);
}

void ServerProjectStorage::cacheDatasetImage(const ProjectContext &project,
                                             const QString &datasetId, const SharedImageSet &image,
                                             Progress *progress)
{
    if (localCacheEnabled())
        saveSharedImageSetToLocalCache(image, datasetId.toStdString(), project.projectPath(),
                                       progress);
}

ProjectStorage::Result ServerProjectStorage::saveDatasetThumbnail(const ProjectContext &,
                                                                  const QString &datasetId,
                                                                  const QImage &)
{
    return notAvailable("Uploading thumbnails", datasetId);
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
ServerProjectStorage::loadLabelMap(const ProjectContext &, const QString &,
                                   const QString &datasetId, Progress *)
{
    // Nothing is requested: the caller gets the reason as the error.
    return notAvailable("Downloading label maps", datasetId);
}

std::unique_ptr<SharedImageSet>
ServerProjectStorage::loadLabelMapVersion(const ProjectContext &, const QString &, const QString &,
                                          int32_t version, Progress *)
{
    if (version <= 0)
        return nullptr;
    // No earlier version can be offered until the client can download one.
    QVX_LOG_WARN("", "{}", Utils::notAvailableForServerProjects("Downloading label-map versions"));
    return nullptr;
}

ProjectStorage::Result ServerProjectStorage::saveLabelMap(const ProjectContext &, const QString &,
                                                          const QString &datasetId,
                                                          const SharedImageSet &, bool, Progress *)
{
    // The save fails and goes to the failure callback.
    return notAvailable("Uploading label maps", datasetId);
}

std::optional<ProjectStorage::AnnotationFrames>
ServerProjectStorage::loadLayerAnnotations(const ProjectContext &, const QString &,
                                           const QString &datasetId, uint32_t,
                                           const AnnotationTypes &)
{
    // The caller sees an unreadable layer.
    static_cast<void>(notAvailable("Downloading annotations", datasetId));
    return std::nullopt;
}

ProjectStorage::Result ServerProjectStorage::saveLayerAnnotations(const ProjectContext &,
                                                                  const QString &,
                                                                  const QString &datasetId,
                                                                  const AnnotationFrames &, bool)
{
    return notAvailable("Uploading annotations", datasetId);
}

}  // namespace Quarvex::IO
