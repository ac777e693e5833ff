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

// Logs that the server client cannot do this yet, naming the dataset.
void logNotAvailable(const char *operation, const QString &datasetId)
{
    QVX_LOG_ERROR("", "{} (dataset {})", Utils::notAvailableForServerProjects(operation),
                  datasetId.toStdString());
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

bool ServerProjectStorage::updateRecord(RecordField field)
{
    // The server client has no dataset update request yet, so an edit can only be reported as
    // refused; the record stays as it is.
    switch (field) {
    case RecordField::Name:
        QVX_LOG_ERROR("", "Could not update dataset '{}'", "name");
        break;
    case RecordField::Comments:
        QVX_LOG_ERROR("", "Could not update dataset '{}'", "comment");
        break;
    case RecordField::ReadOnly:
        QVX_LOG_ERROR("", "Could not update dataset '{}'", "readonly");
        break;
    case RecordField::Tags:
        QVX_LOG_ERROR("", "Could not update dataset '{}'", "tags");
        break;
    case RecordField::Grouping:
        QVX_LOG_ERROR("", "Could not update dataset 'grouping' metadata");
        break;
    case RecordField::ViewerMetadata:
        QVX_LOG_ERROR("", "Could not update dataset 'viewer' metadata");
        break;
    }
    return false;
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

bool ServerProjectStorage::releaseDatasetLock(const ProjectContext &project,
                                              const QString &datasetId, const std::string &token)
{
    const auto provider = project.authProviderShared();
    return provider
           && Network::unlockDataset(Filesystem::Url(project.projectPath().toStdString()),
                                     datasetId.toStdString(), token, *provider);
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

bool ServerProjectStorage::saveDatasetThumbnail(const ProjectContext &, const QString &datasetId,
                                                const QImage &)
{
    logNotAvailable("Uploading thumbnails", datasetId);
    return false;
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
ServerProjectStorage::loadLabelMap(const ProjectContext &, const QString &,
                                   const QString &datasetId, Progress *)
{
    // Nothing is requested: the caller gets the reason as the error.
    const std::string reason = Utils::notAvailableForServerProjects("Downloading label maps");
    QVX_LOG_ERROR("", "{} (dataset {})", reason, datasetId.toStdString());
    return Utils::makeUnexpected(reason + ".");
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

bool ServerProjectStorage::saveLabelMap(const ProjectContext &, const QString &,
                                        const QString &datasetId, const SharedImageSet &, bool,
                                        Progress *)
{
    // The save fails and goes to the failure callback.
    logNotAvailable("Uploading label maps", datasetId);
    return false;
}

std::optional<ProjectStorage::AnnotationFrames>
ServerProjectStorage::loadLayerAnnotations(const ProjectContext &, const QString &,
                                           const QString &datasetId, uint32_t,
                                           const AnnotationTypes &)
{
    // The caller sees an unreadable layer.
    logNotAvailable("Downloading annotations", datasetId);
    return std::nullopt;
}

bool ServerProjectStorage::saveLayerAnnotations(const ProjectContext &, const QString &,
                                                const QString &datasetId, const AnnotationFrames &,
                                                bool)
{
    logNotAvailable("Uploading annotations", datasetId);
    return false;
}

}  // namespace Quarvex::IO
