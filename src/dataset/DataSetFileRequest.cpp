#include "dataset/DataSetFileRequest.h"

#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptor.h"
#include "dataset/ProjectContext.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace Quarvex {

DataSetFileRequest DataSetFileRequest::imageOf(const DataDescriptor &record)
{
    const ProjectContext &project = record.project();
    DataSetFileRequest request;
    request.project = &project;
    request.storage = &project.storage();
    request.datasetId = record.identifier();
    request.url = record.absoluteDataSourcePath();
    request.source = record.dataSource();
    request.authorization = project.authProviderShared();
    return request;
}

std::optional<DataSetFileRequest> DataSetFileRequest::of(const ProjectContext &context,
                                                         const DataDescriptor &descriptor,
                                                         const std::optional<QString> &layerId)
{
    // Server data is fetched with the project's session and cached by the storage: it stays
    // with the load itself.
    if (context.isRemoteProject() || !descriptor.absoluteDataSourcePath().isLocalFile())
        return std::nullopt;
    DataSetFileRequest request = imageOf(descriptor);
    ProjectStorage &storage = *request.storage;
    request.workOutWindow = !descriptor.isWindowingInitialized();
    for (std::size_t i = 0; i < context.pixelwiseLayerList().layers().size(); ++i)
        if (const DataDescriptor::PixelwiseData *layer = descriptor.pixelwise(i)) {
            const QString id = layer->projectId();
            if (layerId && *layerId != id)
                continue;
            const QString path = storage.labelMapPath(context, id, request.datasetId);
            if (!path.isEmpty())
                request.labelMaps.emplace_back(id, path);
        }
    return request;
}

DataSetFileRequest DataSetFileRequest::fromServerRecord(const DataDescriptor &descriptor,
                                                        const QString &layerId, bool withImage)
{
    DataSetFileRequest request = imageOf(descriptor);
    request.fromServer = true;
    request.readImage = withImage;
    if (!layerId.isEmpty())
        request.labelMaps.emplace_back(layerId, QString());
    return request;
}

DataSetFiles DataSetFileRequest::read(Progress &progress, const std::string &title) const
{
    DataSetFiles files;
    files.datasetId = datasetId;
    // Cancelled with the progress: the loaders below look at their own tasks, this one says
    // whether to go on with the next file.
    const std::unique_ptr<Progress::Task> reading = progress.addBusyIndicator(title);
    std::optional<std::string> failure;
    try {
        // A server's image in the storage's cache is left there for the load to read.
        if (readImage
            && !(fromServer && storage->loadCachedDatasetImage(*project, datasetId, &progress))) {
            files.imageUrl = url.string();
            auto image = readDataSourceImage(*storage, url, source, authorization, &progress);
            if (image)
                files.image = std::move(*image);
            else if (!reading->wasCanceled())
                // The load says that the dataset could not be loaded; the log keeps why.
                QVX_LOG_WARN("DataSet", "Could not read {}: {}", files.imageUrl,
                             image.error().message);
            if (files.image && workOutWindow && !reading->wasCanceled()) {
                files.automaticWindow = automaticWindow(*files.image);
                files.windowWorkedOut = true;
            }
        }
        for (const auto &[layerId, path] : labelMaps) {
            if (reading->wasCanceled())
                break;  // no longer wanted: the rest is not read
            auto labelMap = fromServer
                                ? storage->loadLabelMap(*project, layerId, datasetId, &progress)
                                : storage->files().loadStoredImage(path, &progress);
            if (!labelMap && labelMap.error().code != Error::Code::NotFound
                && !reading->wasCanceled())
                QVX_LOG_WARN("DataSet", "{}", labelMap.error().message);
            if (labelMap && *labelMap) {
                // Which frames hold labels: the load asks the component, which keeps the ranges.
                SharedImageSet &map = **labelMap;
                const auto *ranges = map.components().getOrCreate<HistogramDataComponent>(&map);
                for (int frame = 0; frame < map.size() && !reading->wasCanceled(); ++frame)
                    static_cast<void>(ranges->minmax(frame));
            }
            if (!fromServer && !labelMap && labelMap.error().code == Error::Code::NotFound
                && files.image) {
                // No stored file: the layer starts empty. Its memory is made zero without being
                // written (fresh pages), so the system only hands pages out where the map is
                // first used: a layer never shown or drawn on costs no time and no memory.
                std::unique_ptr<SharedImageSet> empty = Seg::createCompatibleLabelMap(*files.image);
                files.emptyLabelMaps.push_back({layerId, QString(), std::move(empty)});
                files.emptyLabelMapsFor = files.image.get();
            }
            files.labelMaps.push_back(
                {layerId, path,
                 labelMap ? std::move(*labelMap) : std::unique_ptr<SharedImageSet>()});
        }
    } catch (const std::exception &error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    files.canceled = reading->wasCanceled();
    // Nothing may escape a worker; the missing image stands for the failure.
    if (failure && !files.canceled)
        QVX_LOG_ERROR("DataSet", "Could not read {}: {}", url.string(), *failure);
    return files;
}

}  // namespace Quarvex
