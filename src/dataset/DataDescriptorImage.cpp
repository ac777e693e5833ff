/*
 * Brings a record's image from the cache or its data source into a state fit for display, and
 * writes it to a file the project owns. A load has three steps: readImage() works from a request
 * and a label taken from the record, readyImage() adds licence and name and announces the image,
 * applyViewerWindows() sets window and level. loadImageData() stops after the second,
 * DataDescriptor::loadImage() makes all three directly, and loadImageThroughStorageRequests()
 * hands the first to runCancellableRequests(). An image read ahead can replace the read, and the
 * window worked out with it is then used too.
 */
#include "common/QFormat.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/CancellableRequests.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSetFileRequest.h"
#include "dataset/DataSetFiles.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/DatasetLicenseComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quarvex {

// The storage decides where the data lies. loadImage() also compares this address with that of an
// image read ahead.
Filesystem::Url DataDescriptor::absoluteDataSourcePath() const
{
    return m_project.storage().dataSourceUrl(m_project, m_identifier, m_dataSource);
}

// Each call makes a DICOM cache of its own, so separate reads share none through here.
Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
readDataSourceImage(ProjectStorage &storage, const Filesystem::Url &url, const DataSource &source,
                    std::shared_ptr<Network::AuthorizationProvider> authorization,
                    Progress *progress)
{
    // The provider is dereferenced below, so a default one has to stand in for null.
    if (!authorization)
        authorization = std::make_shared<Network::StaticAuthorizationProvider>();
    auto cache = std::make_shared<Dicom::DatasetCache>(2048);
    cache->setAuthorizationProvider(authorization);
    return storage.files().loadImage(url, source, *authorization, std::move(cache), progress);
}

namespace {

/// What the read of a record's image takes from the record besides its request: the modality
/// of an image that comes without one, and the name that the log gives the record.
struct RecordLabel
{
    // 0 means that the record names no modality; readImage() then leaves the image's as it is.
    int32_t modality = 0;
    std::string name;
};

// Copies the values, so a read that runs elsewhere need not touch the record.
RecordLabel recordLabel(const DataDescriptor &record)
{
    return {record.imageMetadata().modality, record.name().toStdString()};
}

/// The cached copy, else the data source (or its read-ahead); kept in the cache. Any thread.
std::unique_ptr<SharedImageSet> readImage(const DataSetFileRequest &read, const RecordLabel &label,
                                          Progress *progress, DataSetFiles *readAhead)
{
    ProjectStorage &storage = *read.storage;
    std::unique_ptr<SharedImageSet> image
        = storage.loadCachedDatasetImage(*read.project, read.datasetId, progress);
    if (!image) {
        // Checked before the read-ahead is tried, so a source whose loader cannot be made gives no
        // image even if one was read ahead. A cached copy needs no loader.
        if (!FactoryRegistry::get().instantiateIoAlgorithm(read.source.loader, DataList()))
            return nullptr;
        if (!readAhead || !readAhead->takeImage(read.url.string(), image)) {
            auto loaded
                = readDataSourceImage(storage, read.url, read.source, read.authorization, progress);
            // The error of a failed read ends here; the callers see only a null image.
            if (loaded)
                image = std::move(*loaded);
        }
        if (!image)
            return nullptr;
    }

    // Fills a gap only: a modality that the image brings is kept even when the record names
    // another. It comes before the caching, so the copy handed to the cache has the modality too.
    if (image->modality() == Data::Modality::NA && label.modality != 0) {
        image->setModality(static_cast<Data::Modality>(label.modality));
        QVX_LOG_WARN("", "Applying modality from project descriptor for data '{}'.", label.name);
    }
    storage.cacheDatasetImage(*read.project, read.datasetId, *image, progress);
    return image;
}

/// The record's licence and name given to the image read, announced to the project. The
/// record's thread.
std::unique_ptr<SharedImageSet>
readyImage(const DataDescriptor &record, std::unique_ptr<SharedImageSet> image, Progress *progress)
{
    if (!image)
        return nullptr;
    // The set gets one entry for each of its images, all with the record's licence: 3 images, 3
    // copies. A record without a licence leaves a component that came with the image untouched.
    if (const DatasetLicenseSystem::DatasetLicense *license = record.datasetLicense()) {
        std::vector<DatasetLicenseComponent::DatasetInfo> infos(size_t(image->size()),
                                                                license->info);
        if (auto *existing = image->components().get<DatasetLicenseComponent>())
            existing->setDatasetInfos(std::move(infos));
        else
            image->components().add(std::make_unique<DatasetLicenseComponent>(std::move(infos)));
    }
    // A name that came with the image wins over the record's.
    if (image->name().empty())
        image->setName(record.name().toStdString());

    // Comes after licence and name, so receivers find both set. Window and level are not applied
    // yet at this point.
    record.project().announcements().imageLoaded(*image, progress);
    return image;
}

/// The record's windowing set on the image; worked out when the record has none (`window`
/// when it was worked out ahead).
void applyViewerWindows(const DataDescriptor &record, SharedImageSet &image,
                        const std::optional<std::pair<double, double>> *window)
{
    const ViewerMetadata &viewer = record.viewerMetadata();
    auto *options2d = image.components().getOrCreate<DisplayOptions2d>();
    // The record's values are set even when its windowing is not initialized, so they stand if no
    // automatic window is found.
    options2d->setWindow(viewer.window2d);
    options2d->setLevel(viewer.level2d);
    DisplayOptions3d *options3d = nullptr;
    // Only a volume gets 3D options; for a single slice, or without a focus image, options3d stays
    // null and applyWindow() is given that null.
    if (const SharedImage *focus = image.img(-1); focus && focus->descriptor().slices > 1) {
        options3d = image.components().getOrCreate<DisplayOptions3d>();
        options3d->setWindow(viewer.window3d);
        options3d->setLevel(viewer.level3d);
    }
    if (!record.isWindowingInitialized()) {
        QVX_LOG_INFO("DataSet", "Performing auto-windowing");
        // Two kinds of nothing: a null `window` means that none was worked out ahead, so it is
        // done now; a pointer to an empty optional means that the attempt found none, and it is
        // not repeated.
        if (const auto found = window ? *window : automaticWindow(image))
            applyWindow(*found, *options2d, options3d);
    }
}

}  // namespace

// Does not apply the record's window and level; DataDescriptor::loadImage() adds that step.
std::unique_ptr<SharedImageSet> loadImageData(const DataDescriptor &record, Progress *progress,
                                              DataSetFiles *readAhead)
{
    return readyImage(
        record,
        readImage(DataSetFileRequest::imageOf(record), recordLabel(record), progress, readAhead),
        progress);
}

std::unique_ptr<SharedImageSet> DataDescriptor::loadImage(Progress *progress,
                                                          DataSetFiles *readAhead) const
{
    // The window worked out with a read ahead holds for the image read there.
    const std::string url = absoluteDataSourcePath().string();
    // Noted before the load, because taking the image empties imageUrl and the addresses could not
    // be compared afterwards.
    const bool offered = readAhead && !readAhead->imageUrl.empty() && readAhead->imageUrl == url;
    std::unique_ptr<SharedImageSet> image = loadImageData(*this, progress, readAhead);
    if (!image)
        return nullptr;
    // An address that was there before and is gone now shows that the image read ahead was used.
    // If it is still there, the image came from the cache, and the window is worked out from that
    // image if the record needs one.
    const bool prepared = offered && readAhead->imageUrl.empty() && readAhead->windowWorkedOut;
    applyViewerWindows(*this, *image, prepared ? &readAhead->automaticWindow : nullptr);
    return image;
}

// Gives the same kind of result as DataDescriptor::loadImage(), with a read that can be cancelled.
// Request and label are taken from the record beforehand. The callable captures locals by
// reference, so it must have ended before runCancellableRequests() returns.
std::unique_ptr<SharedImageSet> loadImageThroughStorageRequests(const DataDescriptor &record,
                                                                Progress *progress,
                                                                DataSetFiles *readAhead)
{
    const DataSetFileRequest read = DataSetFileRequest::imageOf(record);
    const RecordLabel label = recordLabel(record);
    // The image read ahead is handed over here, on the record's thread; the read below takes it
    // unless the cache has the image.
    DataSetFiles offered;
    if (readAhead && readAhead->takeImage(read.url.string(), offered.image)) {
        offered.imageUrl = read.url.string();
        offered.windowWorkedOut = readAhead->windowWorkedOut;
        offered.automaticWindow = readAhead->automaticWindow;
    }
    // Kept because imageUrl is empty after the read in two cases: when the image was taken and
    // when none was offered.
    const bool wasOffered = !offered.imageUrl.empty();
    std::unique_ptr<SharedImageSet> image;
    const bool cancelled = runCancellableRequests(
        *read.storage, progress, "Loading image", [&](Progress *requestProgress) {
            image = readImage(read, label, requestProgress, wasOffered ? &offered : nullptr);
        });
    // A download that ended just as the user cancelled is not shown either.
    if (cancelled)
        return nullptr;
    // Only the read ran as a request; licence, name and announcement need the record and follow
    // here. A failed read passes through as null.
    image = readyImage(record, std::move(image), progress);
    if (!image)
        return nullptr;
    // The window worked out with a read ahead holds for the image read there.
    const bool prepared = wasOffered && offered.imageUrl.empty() && offered.windowWorkedOut;
    applyViewerWindows(record, *image, prepared ? &offered.automaticWindow : nullptr);
    return image;
}

// A source that the project does not own is refused before its path is worked out, so nothing is
// written to it.
bool DataDescriptor::saveImage(const SharedImageSet &image, Progress *progress) const
{
    if (!m_project.storage().storesDatasetImages() || !m_dataSource.isOwnedByProject(false))
        return false;
    const QString path = QString::fromStdString(absoluteDataSourcePath().toLocalFile());
    // The writer logs why a file could not be written.
    return m_project.storage().files().saveImage(image, path, progress).has_value();
}

// Gives the project its own copy of data it has only referred to: load, point the source at an
// owned file, write. A record that already owns its data succeeds without any of this.
bool DataDescriptor::makeOwning()
{
    if (!m_project.storage().storesDatasetImages())
        return false;
    if (m_dataSource.isOwnedByProject(false))
        return true;
    // Has to be loaded while m_dataSource still names the old data; after the switch the address
    // leads to the file yet to be written.
    const std::unique_ptr<SharedImageSet> image = loadImage(nullptr);
    if (!image)
        return false;

    // saveImage() takes both ownership and path from m_dataSource, so the switch must precede the
    // write, and the old source is kept for putting back if the write fails.
    const DataSource previous = m_dataSource;
    const DataSource owned = DataSource::ownedFileSource();
    m_dataSource.path = owned.path;
    m_dataSource.loader = owned.loader;
    m_dataSource.options = owned.options;
    m_dataSource.imageIndex = owned.imageIndex;
    // A hash that belongs to the old data need not match the newly written file.
    m_dataSource.hash = std::nullopt;
    if (!saveImage(*image, nullptr)) {
        m_dataSource = previous;
        return false;
    }
    // Both announcements wait for the write; after a failure the source is as before and nothing
    // is announced.
    m_project.announcements().descriptorModified(this);
    m_project.announcements().dataOwned();
    return true;
}

// Added frames start as false and surplus flags are lost. Unlike considerFrameAnnotated(), this
// announces nothing.
void DataDescriptor::WriteBack::fitConsideredAnnotatedToFrames(std::size_t frames)
{
    std::vector<bool> &flags = m_record.m_consideredAnnotatedIfEmpty;
    if (flags.size() == frames)
        return;
    flags.resize(frames, false);
    // Shortening can drop the last true flag: {false, true} cut to one frame leaves {false}, so
    // the summary has to turn false as well.
    m_record.m_consideredAnnotated = std::find(flags.begin(), flags.end(), true) != flags.end();
}

}  // namespace Quarvex
