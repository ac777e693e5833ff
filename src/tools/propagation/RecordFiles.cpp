#include "tools/propagation/RecordFiles.h"

#include "dataset/DataDescriptor.h"
#include "dataset/ProjectContext.h"
#include "dataset/ProjectStorage.h"
#include "network/Network.h"
#include "project/DataSetFileRequest.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <exception>
#include <memory>
#include <utility>

namespace Quarvex {

namespace {

/// What fetching a server record's image and label map takes from the record and its project,
/// copied on the GUI thread: the fetch itself (fetchFromServer()) touches neither and runs on
/// the runner's worker.
struct ServerRead
{
    const ProjectContext *project = nullptr;  ///< its storage's addresses and session only
    ProjectStorage *storage = nullptr;
    QString datasetId;
    Filesystem::Url url;
    DataSource source;
    std::shared_ptr<Network::AuthorizationProvider> authorization;
    bool readImage = true;
    QString layerId;  ///< the label map fetched; none when empty
};

ServerRead serverRead(const Project &project, const RecordFilesRequest &request)
{
    const ProjectContext &context = project;
    ServerRead read;
    read.project = &context;
    read.storage = &context.storage();
    read.datasetId = request.record->identifier();
    read.url = request.record->absoluteDataSourcePath();
    read.source = request.record->dataSource();
    read.authorization = context.authProviderShared();
    read.readImage = request.withImage;
    read.layerId = request.layerId;
    return read;
}

/// Downloads the image (unless the storage's cache has it, which the load then reads) and the
/// label map under a task titled `title`, with a transfer handle of the calling thread's own.
/// A cancel of the tasks ends the transfer, and the rest is not fetched. Any thread; never
/// throws (what failed is missing, and the log keeps why).
DataSetFiles fetchFromServer(const ServerRead &read, Progress &progress, const std::string &title)
{
    DataSetFiles files;
    files.datasetId = read.datasetId;
    const std::unique_ptr<Progress::Task> reading = progress.addBusyIndicator(title);
    try {
        const Network::TransferHandleScope transfers;
        if (read.readImage
            && !read.storage->loadCachedDatasetImage(*read.project, read.datasetId, &progress)) {
            files.imageUrl = read.url.string();
            auto image = readDataSourceImage(*read.storage, read.url, read.source,
                                             read.authorization, &progress);
            if (image)
                files.image = std::move(*image);
            else if (!reading->wasCanceled())
                QVX_LOG_WARN("DataSet", "Could not read {}: {}", files.imageUrl,
                             image.error().message);
        }
        if (!read.layerId.isEmpty() && !reading->wasCanceled()) {
            auto labelMap = read.storage->loadLabelMap(*read.project, read.layerId, read.datasetId,
                                                       &progress);
            if (!labelMap && !reading->wasCanceled())
                QVX_LOG_WARN("DataSet", "{}", labelMap.error().message);
            files.labelMaps.push_back(
                {read.layerId, QString(),
                 labelMap ? std::move(*labelMap) : std::unique_ptr<SharedImageSet>()});
        }
    } catch (const std::exception &error) {
        QVX_LOG_ERROR("DataSet", "Could not read dataset {}: {}", read.datasetId.toStdString(),
                      error.what());
    }
    files.canceled = reading->wasCanceled();
    return files;
}

}  // namespace

std::optional<DataSetFiles> readRecordFiles(const ProgressRunner &runner, const Project &project,
                                            const RecordFilesRequest &request)
{
    if (!request.record)
        return DataSetFiles();
    std::function<DataSetFiles(Progress &)> read;
    if (std::optional<DataSetFileRequest> files
        = DataSetFileRequest::of(project, *request.record, request.layerId)) {
        files->readImage = request.withImage;
        read = [files = std::move(*files), &request](Progress &progress) {
            return files.read(progress, request.title);
        };
    } else if (static_cast<const ProjectContext &>(project).isRemoteProject()) {
        // A server's files are downloaded here too, so that the window is drawn and the
        // download can be cancelled meanwhile.
        read = [server = serverRead(project, request), &request](Progress &progress) {
            return fetchFromServer(server, progress, request.title);
        };
    } else {
        return DataSetFiles();
    }
    // Handed back when the runner returns, which is after the worker has ended.
    DataSetFiles files;
    const auto work = [&](Progress &progress) { files = read(progress); };
    if (runner) {
        runner(work);
    } else {
        Progress here;
        work(here);
    }
    if (files.canceled)
        return std::nullopt;
    return files;
}

}  // namespace Quarvex
