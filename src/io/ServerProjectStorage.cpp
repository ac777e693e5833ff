/*
 * Implements the storage of a server project by turning its operations into requests to the
 * project's address, for records, label maps, annotations, thumbnails, uploads and edit locks. The
 * "prepare" methods read what they need from the project at once and return a function that holds
 * its own copies and can run later. The others work directly: they get the provider, stop when
 * there is none, send the request and translate its outcome for the caller. Edits and deletions of
 * records are reported as announced, since the server's change event brings them. The local cache
 * serves dataset images, not label maps.
 */
#include "io/ServerProjectStorage.h"

#include "common/QFormat.h"
#include "common/VindraSettings.h"
#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSource.h"
#include "dataset/ProjectContext.h"
#include "dataset/TagSystem.h"
#include "io/LocalDataCache.h"
#include "io/QvfStorage.h"
#include "io/ServerAnnotations.h"
#include "io/ServerDatasets.h"
#include "io/Thumbnail.h"
#include "network/DatasetEndpoints.h"
#include "network/DatasetLocks.h"
#include "network/LabelMapVersions.h"
#include "network/LayerEndpoints.h"
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThread>

namespace Quarvex::IO {

namespace {

// The setting is read anew on each call and not remembered here, so a change applies from the next
// image on.
bool localCacheEnabled()
{
    return VindraSettings().localCacheEnabled.value();
}

Filesystem::Url projectUrl(const ProjectContext &project)
{
    return Filesystem::Url(project.projectPath().toStdString());
}

// Takes the layer before the dataset, while labelMapLayerUrl wants the dataset first. Both are
// QString, so swapped arguments would compile and address the wrong thing.
Filesystem::Url layerAddress(const ProjectContext &project, const QString &layerId,
                             const QString &datasetId)
{
    return Network::labelMapLayerUrl(project.projectPath(), datasetId, layerId);
}

/// The project's provider, or the refusal that a project without a login gets.
Utils::Expected<std::shared_ptr<Network::AuthorizationProvider>, Error>
providerOf(const ProjectContext &project)
{
    // The shared pointer keeps the provider alive for as long as the caller holds the result.
    auto provider = project.authProviderShared();
    if (!provider)
        return makeError(Error::Code::Refused, "The project has no connection to its server");
    return provider;
}

// One text per field, used for both the log and the returned error in prepareRecordUpdate.
const char *refusedEditText(ProjectStorage::RecordField field)
{
    switch (field) {
    case ProjectStorage::RecordField::Name:
        return "Could not update dataset 'name'";
    case ProjectStorage::RecordField::Comments:
        return "Could not update dataset 'comment'";
    case ProjectStorage::RecordField::ReadOnly:
        return "Could not update dataset 'readonly'";
    case ProjectStorage::RecordField::Tags:
        return "Could not update dataset 'tags'";
    case ProjectStorage::RecordField::Grouping:
        return "Could not update dataset 'grouping' metadata";
    // Leaves the switch for the return below, which thereby also covers a value outside the enum.
    case ProjectStorage::RecordField::ViewerMetadata:
        break;
    }
    return "Could not update dataset 'viewer' metadata";
}

/// A native file read from a downloaded body; null when it holds no image set.
std::unique_ptr<SharedImageSet> decodeNativeFile(ByteBufferView bytes, Progress::Task *task)
{
    if (task)
        task->setDescription("Unpacking image...");
    // No progress is passed on: the caller's task covers the unpacking and only changes its text.
    return loadSharedImageSetFromBuffer(bytes, nullptr);
}

}  // namespace

// The encoder writes through the buffer into `bytes`. If opening or encoding fails the array is
// empty, and that is the only sign of failure a caller gets.
QByteArray pngBytes(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// An empty source path means that the server itself holds the file, so dataset 12 gives the
// project's address plus "/datasets/12/download". Otherwise the path is joined with a slash to the
// address of its external storage. A path without a storage id, or with an id the project does not
// know, gives an empty Url.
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

// The layer comes first among the arguments but last in the address: layer 3 of dataset 12 gives
// "/datasets/12/layers/3/thumbnail" after the project's address.
QString ServerProjectStorage::labelMapThumbnailPath(const ProjectContext &project,
                                                    const QString &layerId,
                                                    const QString &datasetId) const
{
    return fmt::qformat(QStringLiteral("{}/datasets/{}/layers/{}/thumbnail"), project.projectPath(),
                        datasetId, layerId);
}

ProjectStorage::RecordUpdate
ServerProjectStorage::prepareRecordUpdate(const ProjectContext &project, const QString &datasetId,
                                          RecordField field, const QJsonObject &changedFields)
{
    // All captures are copies, and the shared provider stays alive with them, so the function does
    // not refer to the project when it runs.
    return [provider = project.authProviderShared(), url = projectUrl(project), datasetId, field,
            changedFields](Progress::Task *task) -> Utils::Expected<RecordEdit, Error> {
        // The record is left as it is: the server's change event brings the new value.
        if (!provider
            || !Network::updateDatasetMetaData(url, datasetId, changedFields, *provider, task)) {
            // Cancellation is looked at only after a failure, so an edit that went through counts
            // as done even if it was cancelled late. A cancelled edit is not logged as an error.
            if (task && task->wasCanceled())
                return makeError(Error::Code::Cancelled, "The edit was cancelled");
            QVX_LOG_ERROR("", "{}", refusedEditText(field));
            return makeError(Error::Code::Refused, refusedEditText(field));
        }
        return RecordEdit::Announced;
    };
}

// Prepares the deletion and runs it at once on the calling thread, so it returns only when the
// request is finished.
ProjectStorage::Deletion
ServerProjectStorage::deleteRecords(const ProjectContext &project,
                                    const std::vector<const DataDescriptor *> &records)
{
    return prepareRecordDeletion(project, records)();
}

ProjectStorage::RecordDeletion
ServerProjectStorage::prepareRecordDeletion(const ProjectContext &project,
                                            const std::vector<const DataDescriptor *> &records)
{
    // The ids are copied now because the record pointers may no longer be valid when the function
    // runs. The pointers must not be null.
    std::vector<QString> ids;
    for (const DataDescriptor *record : records)
        ids.push_back(record->identifier());
    return [provider = project.authProviderShared(), url = projectUrl(project), ids] {
        Deletion deletion;
        deletion.shows = RecordEdit::Announced;
        // `refused` lists the ids that were not deleted. Without a provider no request can be
        // made, so that is all of them; otherwise it can be a part, and the caller must not take
        // the deletion as all or nothing.
        if (provider)
            deletion.refused = Network::deleteDatasets(url, ids, *provider);
        else
            deletion.refused = ids;
        return deletion;
    };
}

// Reads the project, the record and the image here and leaves only the request to the returned
// function. Problems found here are not returned at once: they are wrapped in a function that
// gives the refusal when run, so the caller handles every failure in one place.
ProjectStorage::DatasetUpload
ServerProjectStorage::prepareDatasetUpload(const ProjectContext &project,
                                           const DataDescriptor &record,
                                           const SharedImageSet &image, const DatasetFile &file)
{
    using Answer = Utils::Expected<QString, Error>;
    const auto provider = providerOf(project);
    if (!provider)
        return [refusal = provider.error()](Progress *) -> Answer {
            return Utils::makeUnexpected(refusal);
        };
    auto dataset = newServerDataset(project, record, record.dataSource(), image,
                                    project.tagSystem().tagTypes(), file.bytes, file.name);
    // Unlike a missing connection or a refusal by the server, a dataset that cannot be described
    // is reported as invalid input.
    if (!dataset)
        return [refusal = dataset.error()](Progress *) -> Answer {
            return makeError(Error::Code::InvalidInput, refusal);
        };
    // The dataset is moved into the function and is const there, so a run does not use it up;
    // running the function again would send the dataset again.
    return [provider = *provider, url = projectUrl(project),
            dataset = std::move(*dataset)](Progress *progress) -> Answer {
        auto id = Network::addDatasetToProject(url, dataset, *provider, progress);
        if (!id)
            return makeError(Error::Code::Refused, id.error());
        QVX_LOG_INFO("", "Successfully uploaded new dataset to the server");
        // The number given by the server becomes text, the form in which the other methods here
        // take a dataset id.
        return QString::number(*id);
    };
}

// Reports only whether the lock was granted and drops its details; acquireDatasetLock returns
// them. A missing connection gives the same message as a refusal by the server.
DatasetEditLocks::Result ServerDatasetLocks::lockDataset(const ProjectContext &project,
                                                         const QString &datasetId,
                                                         const std::string &token)
{
    if (!acquireDatasetLock(project, datasetId, token))
        return makeError(Error::Code::Refused,
                         "The server did not grant the lock of dataset " + datasetId.toStdString());
    return {};
}

DataFiles::Result ServerFiles::saveImage(const SharedImageSet &, const QString &, Progress *)
{
    // A server keeps the images it was sent with the dataset; nothing is written in their place.
    return makeError(Error::Code::Refused, "Images of a server project are kept by the server.");
}

// Runs the prepared request at once on the calling thread, without a task, so it can be neither
// followed nor cancelled through one.
std::optional<Network::DatasetLock>
ServerDatasetLocks::acquireDatasetLock(const ProjectContext &project, const QString &datasetId,
                                       const std::string &token)
{
    return prepareDatasetLock(project, datasetId, token)(nullptr);
}

// The returned function holds copies of the address, the id and the token and shares the provider,
// so it does not refer to the project. An empty result stands for a missing provider as well as
// for a lock that was not obtained.
DatasetEditLocks::LockRequest ServerDatasetLocks::prepareDatasetLock(const ProjectContext &project,
                                                                     const QString &datasetId,
                                                                     const std::string &token)
{
    return [provider = project.authProviderShared(), url = projectUrl(project),
            id = datasetId.toStdString(),
            token](Progress::Task *task) -> std::optional<Network::DatasetLock> {
        if (!provider)
            return std::nullopt;
        return Network::lockDataset(url, id, token, *provider, task);
    };
}

DatasetEditLocks::Result ServerDatasetLocks::releaseDatasetLock(const ProjectContext &project,
                                                                const QString &datasetId,
                                                                const std::string &token)
{
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    // The first star opens the Expected and the second the shared pointer in it, so this form
    // needs the check above. A failed release is an Io error, while a missing connection is a
    // Refused one.
    if (!Network::unlockDataset(projectUrl(project), datasetId.toStdString(), token, **provider))
        return makeError(Error::Code::Io, "The lock of dataset " + datasetId.toStdString()
                                              + " could not be released");
    return {};
}

// Returns no result: the outcome comes through `released`. The shared provider is handed over with
// the request, so it can outlive this call.
void ServerDatasetLocks::releaseDatasetLockLater(const ProjectContext &project,
                                                 const QString &datasetId, const std::string &token,
                                                 std::function<void(bool released)> released)
{
    Network::unlockDatasetLater(projectUrl(project), datasetId.toStdString(), token,
                                project.authProviderShared(), std::move(released));
}

// Keeps network requests off the application's main thread: called there, it moves them to a
// worker; called on another thread, it runs them directly with the caller's progress.
void ServerProjectStorage::runRequests(Progress *progress,
                                       const std::function<void(Progress *progress)> &requests)
{
    const QCoreApplication *application = QCoreApplication::instance();
    // Without an application object there is no main thread to keep free, so the requests run
    // right here. The null test must come first, as `application` is used after it.
    if (!application || QThread::currentThread() != application->thread()) {
        requests(progress);
        return;
    }
    // The calling thread's progress reports on that thread only: the worker reports none.
    runOnWorkerAndWait("ServerRequests", [&requests] {
        // Created on the worker and before the requests, so that it covers them and ends on the
        // same thread.
        const Network::TransferHandleScope transfers;
        requests(nullptr);
    });
}

QString ServerProjectStorage::saveFailureHint(const QString &projectLocation) const
{
    // Rich text: the address is escaped, and only a web address becomes a link.
    const QString escaped = projectLocation.toHtmlEscaped();
    // The scheme is read from the address as given, not from the escaped text. Escaping also
    // replaces double quotes, so one in the address cannot end the href attribute early.
    const std::string scheme = Filesystem::Url(projectLocation.toStdString()).scheme();
    const QString target
        = (scheme == "http" || scheme == "https") ? fmt::qformat(
              QStringLiteral("<a style=\"color:#29abe2;\" href=\"{}\">{}</a>"), escaped, escaped)
                                                  : escaped;
    return fmt::qformat(QStringLiteral(" Please check that a connection to the server at {} "
                                       "can still be established."),
                        target);
}

// Null is no error here: it is also the answer while the cache is switched off, and the caller has
// to get the image another way.
std::unique_ptr<SharedImageSet>
ServerProjectStorage::loadCachedDatasetImage(const ProjectContext &project,
                                             const QString &datasetId, Progress *progress)
{
    if (!localCacheEnabled())
        return nullptr;
    // The dataset id and the project path together are the key. cacheDatasetImage must use the
    // same pair, or stored images would not be found again.
    return loadSharedImageSetFromLocalCache(datasetId.toStdString(), project.projectPath(),
                                            progress);
}

// Does nothing while the cache is switched off, and does not tell the caller whether the image was
// stored.
void ServerProjectStorage::cacheDatasetImage(const ProjectContext &project,
                                             const QString &datasetId, const SharedImageSet &image,
                                             Progress *progress)
{
    if (localCacheEnabled())
        saveSharedImageSetToLocalCache(image, datasetId.toStdString(), project.projectPath(),
                                       progress);
}

ProjectStorage::Result ServerProjectStorage::saveDatasetThumbnail(const ProjectContext &project,
                                                                  const QString &datasetId,
                                                                  const QImage &picture)
{
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    // The address comes from datasetThumbnailPath, so the picture is stored where readers of that
    // path look for it.
    const QString address = datasetThumbnailPath(project, datasetId);
    if (!Network::saveThumbnail(Filesystem::Url(address.toStdString()), pngBytes(picture),
                                **provider))
        return makeError(Error::Code::Io, "The server did not accept the thumbnail of dataset "
                                              + datasetId.toStdString());
    return {};
}

// Has three outcomes: a label map, an error, or a success that holds a null pointer because the
// server has no label map yet. Callers must therefore test the pointer as well as the Expected
// before using it.
Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
ServerProjectStorage::loadLabelMap(const ProjectContext &project, const QString &layerId,
                                   const QString &datasetId, Progress *progress)
{
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    // Without a progress the task stays null, and the download and the unpacking both get that
    // null.
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Downloading image...") : nullptr;
    auto file = Network::downloadLayerFile(layerAddress(project, layerId, datasetId), **provider,
                                           task.get());
    if (!file) {
        // 409: the server is still converting the label map after a change of the project.
        const std::string message
            = file.error().status == 409
                  ? "The server is still processing the label map. Please try again later."
                  : fmt::format("Could not download the label map of dataset {} ({})",
                                datasetId.toStdString(),
                                file.error().message.empty()
                                    ? "HTTP status " + std::to_string(file.error().status)
                                    : file.error().message);
        // The text names the server's own message if there is one and the status otherwise: a
        // status 500 with an empty message ends in "(HTTP status 500)".
        QVX_LOG_ERROR("", "{}", message);
        // Only status 409 gives Refused, which lets a caller tell a label map that needs a later
        // try from a failed download.
        return makeError(file.error().status == 409 ? Error::Code::Refused : Error::Code::Io,
                         message);
    }
    // The first test was for a failed request; this one is for a request that succeeded without a
    // file.
    if (!*file)
        return std::unique_ptr<SharedImageSet>();  // the server holds no label map yet
    // The view refers to bytes that `file` owns, so `file` must stay alive until the decoding is
    // done.
    auto labelMap = decodeNativeFile(Network::bodyView(**file), task.get());
    if (!labelMap)
        return makeError(Error::Code::FileFormat, "The label map of dataset "
                                                      + datasetId.toStdString()
                                                      + " from the server cannot be read");
    return labelMap;
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
ServerProjectStorage::loadLabelMapVersion(const ProjectContext &project, const QString &layerId,
                                          const QString &datasetId, int32_t version,
                                          Progress *progress)
{
    // Versions count from 1. Zero and negative numbers are refused before the provider is looked
    // up or a request is sent.
    if (version <= 0)
        return makeError(Error::Code::NotFound,
                         "There is no label map version " + std::to_string(version));
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Downloading image...") : nullptr;
    const auto file = Network::downloadLabelMapVersion(layerAddress(project, layerId, datasetId),
                                                       version, **provider, task.get());
    // Unlike loadLabelMap, a missing file is an error here, because the caller asked for one
    // particular version.
    if (!file)
        return makeError(Error::Code::Io, "Could not download version " + std::to_string(version)
                                              + " of the label map of dataset "
                                              + datasetId.toStdString());
    auto labelMap = decodeNativeFile(*file, task.get());
    if (!labelMap)
        return makeError(Error::Code::FileFormat,
                         "Version " + std::to_string(version) + " of the label map of dataset "
                             + datasetId.toStdString() + " from the server cannot be read");
    return labelMap;
}

// Encodes the label map and its thumbnail before the request, so a failure to encode sends nothing
// and leaves the server's label map as it was. The layer's address, the project's revision and the
// lock token go with the upload.
ProjectStorage::Result
ServerProjectStorage::saveLabelMap(const ProjectContext &project, const QString &layerId,
                                   const QString &datasetId, const SharedImageSet &labelMap,
                                   bool hasData, const std::string &lockToken, Progress *progress)
{
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    // The caller's progress is kept for the upload, so the encoding gets none. The buffer has to
    // live until the request returns, since the request reads from it directly.
    const std::unique_ptr<ByteBuffer> file = sharedImageSetToBuffer(labelMap, nullptr);
    if (!file)
        return makeError(Error::Code::Io, "The label map of dataset " + datasetId.toStdString()
                                              + " could not be written as a native file");
    // A label map without a thumbnail is still saved; an empty array is sent in place of the
    // picture.
    const std::unique_ptr<QImage> thumbnail = generateThumbnail(labelMap, kDatasetThumbnailSize);
    // The file is sent as it is; no copy is made.
    if (!Network::saveLabelMap(layerAddress(project, layerId, datasetId),
                               Network::sharedBytes(*file),
                               thumbnail ? pngBytes(*thumbnail) : QByteArray(), hasData,
                               project.projectRevision(), lockToken, **provider, progress)) {
        QVX_LOG_ERROR("", "The server did not accept the label map of dataset {}",
                      datasetId.toStdString());
        return makeError(Error::Code::Io, "The server did not accept the label map of dataset "
                                              + datasetId.toStdString());
    }
    return {};
}

// An empty result can mean no connection, a failed request or an answer that does not fit `types`
// and `frameCount`, and the caller cannot tell which. Frames without annotations are a normal
// result with empty lists.
std::optional<ProjectStorage::AnnotationFrames>
ServerProjectStorage::loadLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                           const QString &datasetId, uint32_t frameCount,
                                           const AnnotationTypes &types)
{
    const auto provider = project.authProviderShared();
    if (!provider)
        return std::nullopt;
    const auto body = Network::getLayer(layerAddress(project, layerId, datasetId), *provider);
    if (!body)
        return std::nullopt;
    return annotationsFromServerJson(*body, frameCount, types);
}

// Takes the types from the project's layer and not from the caller, unlike loadLayerAnnotations.
// The type of an annotation in `frames` must therefore be a position in that layer's list.
ProjectStorage::Result
ServerProjectStorage::saveLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                           const QString &datasetId, const AnnotationFrames &frames,
                                           bool hasData, const std::string &lockToken)
{
    const auto provider = providerOf(project);
    if (!provider)
        return Utils::makeUnexpected(provider.error());
    // Points into the project's list without owning the layer, so it is valid only while the
    // project keeps that layer.
    const ProjectContext::AnnotationLayer *layer = nullptr;
    for (const auto &candidate : project.annotationLayerList().layers())
        if (candidate->id() == layerId)
            layer = candidate.get();
    // Without the layer there are no types, and so no ids to write for the annotations.
    if (!layer)
        return makeError(Error::Code::NotFound,
                         "The project has no annotation layer " + layerId.toStdString());
    // An empty layer is stored as no annotations at all.
    const QByteArray json
        = annotationsToServerJson(hasData ? frames : AnnotationFrames(), layer->types());
    // The request is sent even when `hasData` is false, then with "[]" as its body. The flag
    // itself is not sent, unlike in saveLabelMap.
    if (!Network::saveGeometricAnnotations(layerAddress(project, layerId, datasetId), json,
                                           lockToken, **provider, nullptr)) {
        QVX_LOG_ERROR("", "The server did not accept the annotations of dataset {}",
                      datasetId.toStdString());
        return makeError(Error::Code::Io, "The server did not accept the annotations of dataset "
                                              + datasetId.toStdString());
    }
    return {};
}

}  // namespace Quarvex::IO
