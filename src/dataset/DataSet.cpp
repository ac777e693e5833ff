/*
 * Builds the in-memory state of one open dataset from its record, keeps the two in step while it
 * is edited, and takes it apart again. The storing load() reads the image, restores focus and
 * mask, then loads the layers and asks for the edit lock last; the other load() wraps images a
 * host already holds and reads nothing. Signal handlers carry later focus and windowing changes
 * back to the record, or on to the label maps. Requests to the storage may let the event loop
 * turn, so results are kept in locals and checked against m_alive or the lock token before they
 * are taken. The image, the label maps and their frames share one cropping mask.
 */
#include "dataset/DataSet.h"

#include "common/Utils.h"
#include "dataset/CancellableRequests.h"
#include "dataset/DataComponentRegistration.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSetFiles.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetLockRenewal.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/ImageMetadata.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <Eigen/LU>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quarvex {

DataSet::DataSet(DataDescriptor &descriptor)
    : m_descriptor(descriptor)
    , m_context(&descriptor.project())
    , m_project(descriptor.project().asProject())
{
    // asProject() gives null for a record outside a project. Refusing it here lets project()
    // dereference m_project without a check.
    if (!m_project)
        throw std::invalid_argument("A loaded dataset needs a record of a project");
    // The storing load() creates the dataset before it reads the image, so the registration has
    // run by the time image components are read or created.
    Vindra::registerDataComponents();
}

DataSet::~DataSet()
{
    // The release needs the record's identifier and the token, so it goes first. A borrowed image
    // and its label maps are then let go by release() before the resets below, which would
    // otherwise treat them like owned ones. The layers go before the mask and the image they were
    // built on.
    unlock();
    if (!m_owning)
        release();
    m_relatedImage.reset();
    m_geometricLayers.clear();
    m_pixelwiseLayers.clear();
    m_mask.reset();
    m_image.reset();
}

Utils::Expected<std::unique_ptr<DataSet>> DataSet::load(DataDescriptor &descriptor,
                                                        Progress *progress, DataSetFiles *readAhead)
{
    auto dataSet = std::make_unique<DataSet>(descriptor);
    // A server's download goes from a worker while the caller's progress window draws.
    dataSet->m_image = MaybeOwned<SharedImageSet>::owning(
        loadImageThroughStorageRequests(descriptor, progress, readAhead));
    // A missing image and one without a frame both end as a null dataset, not as an error, so a
    // caller must test the pointer as well as the Expected.
    if (!dataSet->m_image || !dataSet->m_image->get(-1))
        return std::unique_ptr<DataSet>();
    SharedImageSet &image = *dataSet->m_image;
    DataSet *self = dataSet.get();

    // The focus is restored before the handler below is connected, so restoring it does not write
    // the same value back into the record.
    image.selection().setFocus(descriptor.focus());
    // The handler captures the raw pointer, which stays valid when the unique_ptr is moved to the
    // caller. It walks m_pixelwiseLayers at the time of the signal, so layers loaded later or
    // recreated are reached without a new connection.
    image.selection().signalSelectionChanged.connect(self, [self] {
        const int focus = self->m_image->selection().focus();
        DataDescriptor::WriteBack(self->m_descriptor).setFocus(focus);
        for (const auto &layer : self->m_pixelwiseLayers) {
            if (SharedImageSet *labelMap = layer->labelMap())
                labelMap->selection().setFocus(focus);
        }
    });
    dataSet->watchDisplayOptions();

    const ImageDescriptor &pixels = image.get(-1)->descriptor();
    // The mask takes its size from the loaded pixels and its border from the record. The shared
    // pointer is handed to each frame, and attachLabelMap() hands the same one to the label maps,
    // so a moved border is one change for them all.
    dataSet->m_mask = std::make_shared<CroppingMask>(pixels.width, pixels.height, pixels.slices);
    dataSet->m_mask->setBorder(descriptor.roiLower(), descriptor.roiUpper());
    dataSet->applyMask(image);

    DataDescriptor::WriteBack writeBack(descriptor);
    // This has to come before loadLayerData(), which takes the frame count for reading annotations
    // from the record's image metadata. In the other order the annotations would be read against
    // the count the record held before.
    writeBack.setImageMetadata(imageMetadataForDescriptor(descriptor, image));
    writeBack.fitConsideredAnnotatedToFrames(size_t(image.size()));

    // A layer that cannot be read gives up the whole dataset. The lock is requested only
    // afterwards, so a failed load leaves none to release.
    if (std::optional<std::string> error = dataSet->loadLayerData(progress, readAhead))
        return Utils::makeUnexpected(std::move(*error));
    dataSet->tryToLock();
    return dataSet;
}

std::unique_ptr<DataSet> DataSet::load(DataDescriptor &descriptor,
                                       std::unique_ptr<SharedImageSet> image,
                                       std::vector<std::unique_ptr<SharedImageSet>> labelMaps,
                                       bool owning)
{
    // The unique_ptr is only the way in for a borrowed image. On this early return it must be
    // emptied by hand, or it would delete an image the host still uses.
    if (!image || !image->get(-1)) {
        if (!owning)
            static_cast<void>(image.release());  // the host still has it
        return nullptr;
    }
    auto dataSet = std::make_unique<DataSet>(descriptor);
    dataSet->m_image = owning ? MaybeOwned<SharedImageSet>::owning(std::move(image))
                              : MaybeOwned<SharedImageSet>::borrowing(image.release());
    dataSet->m_owning = owning;
    SharedImageSet &loaded = *dataSet->m_image;

    // Here the windowing goes from the image to the record, since the host's image may already be
    // shown with its own settings. It is done before watchDisplayOptions(), whose handlers compare
    // against the record: with old values there, a mere opacity change would look like a new
    // window or level.
    ViewerMetadata viewer = descriptor.viewerMetadata();
    const auto *options2d = loaded.components().getOrCreate<DisplayOptions2d>();
    viewer.window2d = options2d->window();
    viewer.level2d = options2d->level();
    // Only a volume has 3D windowing; with a single slice the record keeps the 3D values it had.
    // watchDisplayOptions() draws the same line.
    if (loaded.get(-1)->descriptor().slices >= 2) {
        const auto *options3d = loaded.components().getOrCreate<DisplayOptions3d>();
        viewer.window3d = options3d->window();
        viewer.level3d = options3d->level();
    }
    DataDescriptor::WriteBack writeBack(descriptor);
    writeBack.setViewerMetadata(std::move(viewer));
    dataSet->watchDisplayOptions();

    writeBack.setImageMetadata(imageMetadataForDescriptor(descriptor, loaded));
    const ImageDescriptor &pixels = loaded.get(-1)->descriptor();
    dataSet->m_mask = std::make_shared<CroppingMask>(pixels.width, pixels.height, pixels.slices);
    dataSet->m_mask->setBorder(descriptor.roiLower(), descriptor.roiUpper());
    dataSet->applyMask(loaded);

    const ProjectContext &project = *dataSet->m_context;
    for (size_t i = 0; i < project.pixelwiseLayerList().layers().size(); ++i) {
        DataDescriptor::PixelwiseData *record = descriptor.pixelwise(i);
        if (!record)
            continue;
        auto layer = std::make_unique<PixelwiseData>(dataSet.get(), record);
        std::unique_ptr<SharedImageSet> labelMap;
        // Label maps are matched to layers by position. With three layers and a list of one map,
        // layer 0 takes the host's map and layers 1 and 2 get empty ones; a null entry in the list
        // counts as missing too.
        const bool fromHost = i < labelMaps.size() && labelMaps[i];
        if (fromHost)
            labelMap = std::move(labelMaps[i]);
        else
            labelMap = Seg::createCompatibleLabelMap(loaded);
        labelMap->setModality(Data::Modality::Label);
        labelMap->selection().setFocus(loaded.selection().focus());
        dataSet->applyMask(*labelMap);
        // Only what the host handed in is borrowed; a label map made here belongs to the dataset.
        if (owning || !fromHost)
            layer->setLabelMap(std::move(labelMap));
        else
            layer->borrowLabelMap(labelMap.release());
        // The flags are derived from the label map's content, so the layer must have its map
        // first.
        layer->refreshFlagsByHistogram();
        dataSet->m_pixelwiseLayers.push_back(std::move(layer));
    }
    for (size_t i = 0; i < project.annotationLayerList().layers().size(); ++i) {
        if (DataDescriptor::GeometricAnnotationData *record = descriptor.geometricAnnotations(i))
            dataSet->m_geometricLayers.push_back(
                std::make_unique<GeometricAnnotationData>(dataSet.get(), record));
    }
    // The label maps follow the image's focus frame, also those a layer change makes later;
    // the record's focus is left to the host that handed the image in.
    DataSet *self = dataSet.get();
    loaded.selection().signalSelectionChanged.connect(self, [self] {
        const int focus = self->m_image->selection().focus();
        for (const auto &layer : self->m_pixelwiseLayers) {
            if (SharedImageSet *labelMap = layer->labelMap())
                labelMap->selection().setFocus(focus);
        }
    });
    // No edit lock is requested on this path; a caller that needs one calls tryToLock().
    return dataSet;
}

std::optional<std::string> DataSet::recreateLayerData(Progress *progress)
{
    // Without read-ahead files every layer comes from the storage, which by then holds what
    // dropLayerData() has just saved.
    return loadLayerData(progress, nullptr);
}

// Works in three steps: collect ids, types and files read ahead; send the storage requests; build
// the layer objects from the answers. The requests may run on a worker, so they fill only local
// structures, and the layer objects are created afterwards on the calling thread.
std::optional<std::string> DataSet::loadLayerData(Progress *progress, DataSetFiles *readAhead)
{
    dropLayerData(progress);
    const ProjectContext &project = *m_context;
    ProjectStorage &storage = project.storage();
    const QString datasetId = m_descriptor.identifier();

    // What the layers hold in the storage, read as its requests are sent: a server's downloads
    // go from a worker while the caller's progress window draws. Label maps read ahead are taken
    // here first; the first label map that cannot be read ends the reads.
    struct StoredLayer
    {
        QString layerId;
        bool readAhead = false;
        // Has three outcomes. An empty optional means no request was made, because the map was
        // read ahead or an earlier one failed. An error ends the load. A null pointer inside a
        // good value means there is no stored map, and the layer gets an empty one.
        std::optional<Utils::Expected<std::unique_ptr<SharedImageSet>, Error>> labelMap;
        ProjectStorage::AnnotationTypes types;
        std::optional<AnnotationFrames> annotations;
    };
    std::vector<StoredLayer> labelMaps(project.pixelwiseLayerList().layers().size());
    // Runs parallel to labelMaps. The flag readAhead is kept apart from the pointer because a map
    // can be taken ahead and still be null, which then means nothing is stored and no request is
    // needed.
    std::vector<std::unique_ptr<SharedImageSet>> takenAhead(labelMaps.size());
    for (std::size_t i = 0; i < labelMaps.size(); ++i) {
        labelMaps[i].layerId = m_descriptor.pixelwise(i)->projectId();
        labelMaps[i].readAhead
            = readAhead
              && readAhead->takeLabelMap(
                  labelMaps[i].layerId,
                  storage.labelMapPath(project, labelMaps[i].layerId, datasetId), takenAhead[i]);
    }
    std::vector<StoredLayer> annotations(project.annotationLayerList().layers().size());
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        const DataDescriptor::GeometricAnnotationData *record
            = m_descriptor.geometricAnnotations(i);
        annotations[i].layerId = record->projectId();
        annotations[i].types = record->layer()->types();
    }
    // Clamped before the cast: a count of -1 would otherwise become 4294967295 frames.
    const auto frames = static_cast<uint32_t>(std::max(0, m_descriptor.imageMetadata().images));
    runCancellableRequests(storage, progress, "Loading layers", [&](Progress *requestProgress) {
        for (StoredLayer &layer : labelMaps) {
            if (layer.readAhead)
                continue;
            layer.labelMap
                = storage.loadLabelMap(project, layer.layerId, datasetId, requestProgress);
            // Leaves the whole request, annotations included. If layer 1 of three fails, layer 2
            // has no answer at all, but the loop below returns the error at layer 1 and so does
            // not dereference the empty optional of layer 2.
            if (!*layer.labelMap)
                return;
        }
        for (StoredLayer &layer : annotations)
            layer.annotations = storage.loadLayerAnnotations(project, layer.layerId, datasetId,
                                                             frames, layer.types);
    });

    // Layer objects are appended in the project's layer order, which is what lets pixelwise() use
    // a project layer index directly on m_pixelwiseLayers.
    for (std::size_t i = 0; i < labelMaps.size(); ++i) {
        DataDescriptor::PixelwiseData *record = m_descriptor.pixelwise(i);
        m_pixelwiseLayers.push_back(std::make_unique<PixelwiseData>(this, record));
        PixelwiseData &layer = *m_pixelwiseLayers.back();

        std::unique_ptr<SharedImageSet> labelMap = std::move(takenAhead[i]);
        const QString &layerId = labelMaps[i].layerId;
        if (!labelMaps[i].readAhead) {
            auto &loaded = *labelMaps[i].labelMap;
            if (!loaded)
                return std::move(loaded).error().message;
            labelMap = std::move(*loaded);
        }
        bool refreshFlags = false;
        if (labelMap) {
            // Any result but Valid counts as not fitting, and the map is dropped rather than
            // adapted.
            if (Seg::isCompatibleLabelMap(*m_image, *labelMap, true) == Seg::Valid) {
                Seg::ensureCompatibleLabelMap(*m_image, *labelMap);
                // The data timestamp moves where record and storage disagree: here a map exists
                // though the record says the layer has no data, and further down the record claims
                // data but no map was found. When both agree it stays as it is.
                if (!record->hasData())
                    layer.incrementDataTimestamp();
                refreshFlags = true;
            } else {
                // The layer starts empty; the stored file is kept aside before it is replaced.
                QVX_LOG_WARN("Vindra.DataSet",
                             "The label map of layer '{}' in {} does not fit the image and is "
                             "not shown",
                             record->layer()->name().toStdString(),
                             record->dataPath().toStdString());
                labelMap.reset();
                layer.keepStoredFileBeforeOverwrite();
            }
        } else if (record->hasData()) {
            layer.incrementDataTimestamp();
        }
        // Reached with no map when nothing was stored or the stored one did not fit. An empty map
        // prepared ahead is preferred, and one is created otherwise, so the layer is given a label
        // map in each case.
        if (!labelMap && readAhead)
            labelMap = readAhead->takeEmptyLabelMap(layerId, *m_image);
        if (!labelMap)
            labelMap = Seg::createCompatibleLabelMap(*m_image);
        attachLabelMap(*labelMap);
        layer.setLabelMap(std::move(labelMap));
        // Only a stored map that fits has content to derive flags from. It must follow
        // setLabelMap(), as the layer reads its own map.
        if (refreshFlags)
            layer.refreshFlagsByHistogram();
    }
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        DataDescriptor::GeometricAnnotationData *record = m_descriptor.geometricAnnotations(i);
        m_geometricLayers.push_back(std::make_unique<GeometricAnnotationData>(this, record));
        if (annotations[i].annotations)
            m_geometricLayers.back()->setData(std::move(*annotations[i].annotations), false);
    }
    return std::nullopt;
}

void DataSet::dropLayerData(Progress *progress)
{
    // On the first load there are no layer objects yet, so nothing is saved then.
    if (m_pixelwiseLayers.empty() && m_geometricLayers.empty())
        return;
    // Saving comes first because the edits live in the layer objects cleared below. save() reports
    // failures through the project's failure callback, so its result is not needed here.
    static_cast<void>(save(progress));
    m_pixelwiseLayers.clear();
    m_geometricLayers.clear();
}

DataSet::PixelwiseData *DataSet::pixelwise(std::optional<std::size_t> index)
{
    // An explicit index wins over the active layer. Null comes back when there is neither, and
    // also when the index has no layer object: with two layers, index 2 gives null, as does any
    // index before the layers are loaded.
    const std::optional<std::size_t> resolved
        = index ? index : m_context->pixelwiseLayerList().activeIndex();
    if (!resolved || *resolved >= m_pixelwiseLayers.size())
        return nullptr;
    return m_pixelwiseLayers[*resolved].get();
}

const DataSet::PixelwiseData *DataSet::pixelwise(std::optional<std::size_t> index) const
{
    return const_cast<DataSet *>(this)->pixelwise(index);
}

DataSet::GeometricAnnotationData *DataSet::geometricAnnotations(std::optional<std::size_t> index)
{
    const std::optional<std::size_t> resolved
        = index ? index : m_context->annotationLayerList().activeIndex();
    if (!resolved || *resolved >= m_geometricLayers.size())
        return nullptr;
    return m_geometricLayers[*resolved].get();
}

const DataSet::GeometricAnnotationData *
DataSet::geometricAnnotations(std::optional<std::size_t> index) const
{
    return const_cast<DataSet *>(this)->geometricAnnotations(index);
}

bool DataSet::hasData(std::size_t frame) const
{
    // An active label-map layer decides alone: if its flag is false, the annotation layer is not
    // asked. Frames beyond the flag list count as without data.
    if (const PixelwiseData *layer = pixelwise())
        return frame < layer->hasData().size() && layer->hasData()[frame];
    if (const GeometricAnnotationData *layer = geometricAnnotations())
        return frame < layer->hasData().size() && layer->hasData()[frame];
    return false;
}

std::unique_ptr<QImage> DataSet::getThumbnail() const
{
    return m_image ? m_context->storage().files().renderThumbnail(*m_image, kDatasetThumbnailSize)
                   : nullptr;
}

std::size_t DataSet::frameCount() const
{
    return m_image ? size_t(m_image->size()) : 0;
}

void DataSet::loadRelatedImage(const DataDescriptor::RelatedData &relation, Progress *progress,
                               DataSetFiles *readAhead)
{
    if (m_relatedImage) {
        QVX_LOG_WARN("Vindra.DataSet", "Related image already loaded");
        return;
    }
    const DataDescriptor *related = m_context->findDescriptorFromID(relation.ID);
    if (!related)
        return;
    // A server's download goes from a worker while the event loop turns behind the caller's
    // progress window; the dataset may be closed meanwhile, and then takes nothing.
    const DataDescriptor::RelatedData chosen = relation;
    const std::weak_ptr<const bool> alive = m_alive;
    std::unique_ptr<SharedImageSet> image
        = loadImageThroughStorageRequests(*related, progress, readAhead);
    // Must be the first check after the download; until it has passed, no member may be touched.
    if (alive.expired())
        return;
    // The earlier pointer may be stale by now, so the record is looked up again. Another call may
    // also have set a related image meanwhile, in which case that one stays and this one is
    // discarded.
    related = m_context->findDescriptorFromID(chosen.ID);
    if (!related || m_relatedImage)
        return;
    if (!image) {
        QVX_LOG_ERROR("Vindra.DataSet", "Could not load related image!");
        return;
    }
    // The placement is set while the image is still local, so listeners of
    // signalRelatedImageChanged find it already in position.
    setRelatedMatrix(chosen, related, &m_descriptor, image.get(), m_image.get());
    signalBeforeRelatedImageChange();
    m_relatedImage = std::move(image);
    signalRelatedImageChanged();
}

void DataSet::unloadRelatedImage()
{
    signalBeforeRelatedImageChange();
    m_relatedImage.reset();
    signalRelatedImageChanged();
}

bool DataSet::setRelatedMatrix(const DataDescriptor::RelatedData &relation,
                               const DataDescriptor *relatedDescriptor,
                               const DataDescriptor *currentDescriptor, SharedImageSet *related,
                               const SharedImageSet *current)
{
    if (!related)
        return false;
    if (relation.toWorld) {
        related->setMatrix(*relation.toWorld);
        return true;
    }
    if (!current || !relatedDescriptor || !currentDescriptor)
        return false;
    // Without a matrix of its own, the relation can be derived from the opposite one, if the
    // related record names the current dataset and has a matrix for it.
    const auto &entries = relatedDescriptor->relatedData();
    const auto reverse = std::find_if(entries.begin(), entries.end(), [&](const auto &entry) {
        return entry.ID == currentDescriptor->identifier() && entry.toWorld.has_value();
    });
    if (reverse == entries.end())
        return false;
    // The reverse matrix places the current image in the related image's world. Its inverse leads
    // from that world back to the current image, whose own matrix leads on into the current world.
    // With pure shifts along one axis of 10 (current), 4 (reverse) and 1 (related), the result is
    // 10 - 4 + 1 = 7.
    related->setMatrix(current->matrix() * reverse->toWorld->inverse() * related->matrix());
    return true;
}

void DataSet::setMaskChanged()
{
    if (!m_mask)
        return;
    const auto [lower, upper] = m_mask->border();
    // The record is updated before either announcement, so listeners that read the region of
    // interest from it get the new border.
    DataDescriptor::WriteBack(m_descriptor).setRoi(lower, upper);
    m_context->announcements().descriptorModified(&m_descriptor);
    signalMaskChanged();
}

// Whether datasets have an edit lock at all is the storage's business: a project folder holds
// every lock without a token and grants none, a server grants them per token.
bool DataSet::hasLock() const
{
    return m_lock.has_value()
           || m_context->storage().locks().hasDatasetLock(m_descriptor.identifier());
}

void DataSet::tryToLock()
{
    if (hasLock())
        return;
    // The lock gets a fresh token each time, whereas a renewal sends the token already held.
    const std::string token = Utils::randomString(14).toStdString();
    const QString id = m_descriptor.identifier();
    ProjectStorage &storage = m_context->storage();
    // A server's request goes from a worker while the caller's progress window draws; the lock
    // is kept here, on the dataset's thread.
    const ProjectStorage::LockRequest request
        = storage.locks().prepareDatasetLock(*m_context, id, token);
    std::optional<Network::DatasetLock> lock;
    storage.runRequests(nullptr, [&](Progress *) { lock = request(nullptr); });
    m_lock = std::move(lock);
    if (m_lock)
        QVX_LOG_DEBUG("DataSet", "Acquired lock on dataset {}", id.toStdString());
}

void DataSet::refreshLock()
{
    const LockRenewal renewal(*this);
    if (!renewal)
        return;
    // As tryToLock(): a server's request goes from a worker. The answer is taken only by this
    // dataset, and only for the lock it still holds.
    std::optional<Network::DatasetLock> renewed;
    // The dataset may be closed while the request runs. The renewal and its answer are locals for
    // that reason, and the dataset is touched again only if the weak pointer has not expired.
    const std::weak_ptr<const bool> alive = m_alive;
    m_context->storage().runRequests(nullptr,
                                     [&](Progress *) { renewed = renewal.request()(nullptr); });
    if (!alive.expired())
        LockRenewal::take(*this, renewal.token(), std::move(renewed));
}

DataSet::LockRenewal::LockRenewal(const DataSet &dataSet)
{
    // Without a held lock the token and the request stay empty, and there is nothing to renew.
    if (!dataSet.m_lock)
        return;
    m_token = dataSet.m_lock->token;
    const ProjectContext &project = *dataSet.m_context;
    m_request = project.storage().locks().prepareDatasetLock(
        project, dataSet.m_descriptor.identifier(), m_token);
}

void DataSet::LockRenewal::take(DataSet &dataSet, const std::string &token,
                                std::optional<Network::DatasetLock> renewed)
{
    // The lock may have been released or replaced while the request was under way. If token A was
    // given up and B taken since, the answer for A must not overwrite B.
    if (!dataSet.m_lock || dataSet.m_lock->token != token)
        return;
    const std::string id = dataSet.m_descriptor.identifier().toStdString();
    if (renewed) {
        dataSet.m_lock = std::move(renewed);
        QVX_LOG_DEBUG("DataSet", "Refreshed lock on dataset {}", id);
    } else {
        QVX_LOG_WARN("DataSet", "Failed to refresh lock on dataset {}, retaining previous token",
                     id);
    }
}

void DataSet::unlock()
{
    if (!m_lock)
        return;
    // Sent from a worker: closing the dataset does not wait for the server, and taking the lock
    // again waits for the release. The outcome arrives when this dataset may be gone.
    std::string id = m_descriptor.identifier().toStdString();
    // The callback holds its own copy of the identifier and nothing of the dataset, which may be
    // destroyed before the answer comes.
    m_context->storage().locks().releaseDatasetLockLater(
        *m_context, m_descriptor.identifier(), m_lock->token, [id = std::move(id)](bool released) {
            if (released)
                QVX_LOG_DEBUG("DataSet", "Released lock on dataset {}", id);
        });
    // Dropped at once, without waiting for the outcome. A second call then does nothing, so the
    // destructor may follow an explicit unlock().
    m_lock.reset();
}

bool DataSet::isEditable() const
{
    // Project-wide limits come first, then the record's own read-only mark. The edit lock is not
    // part of the answer; hasLock() tells about that.
    if (m_context->isReadOnly() || !m_context->canEditData())
        return false;
    return !m_descriptor.readonly();
}

void DataSet::release()
{
    // Connections go first: the image lives on with its host, and its signals must no longer reach
    // handlers that captured this dataset.
    disconnectAll();
    m_image.letGo();
    for (auto &layer : m_pixelwiseLayers)
        layer->releaseLabelMap();
    m_mask.reset();
}

void DataSet::watchDisplayOptions()
{
    auto *options2d = m_image->components().getOrCreate<DisplayOptions2d>();
    // Other display options (interpolation, opacity, ...) leave the record and the thumbnail
    // alone: only a new window or level is written back.
    options2d->signalChanged.connect(this, [this](DisplayOptions2d &options) {
        // Starts from the record's current values and replaces only the 2D pair, so the 3D pair
        // set by the other handler survives.
        ViewerMetadata viewer = m_descriptor.viewerMetadata();
        if (viewer.window2d == options.window() && viewer.level2d == options.level())
            return;
        viewer.window2d = options.window();
        viewer.level2d = options.level();
        DataDescriptor::WriteBack(m_descriptor).setViewerMetadata(std::move(viewer));
        m_viewerSettingsChanged = true;
    });
    // A single-slice image gets no 3D options and no handler for them.
    if (m_image->get(-1)->descriptor().slices < 2)
        return;
    auto *options3d = m_image->components().getOrCreate<DisplayOptions3d>();
    options3d->signalChanged.connect(this, [this](DisplayOptions3d &options) {
        ViewerMetadata viewer = m_descriptor.viewerMetadata();
        if (viewer.window3d == options.window() && viewer.level3d == options.level())
            return;
        viewer.window3d = options.window();
        viewer.level3d = options.level();
        DataDescriptor::WriteBack(m_descriptor).setViewerMetadata(std::move(viewer));
        m_viewerSettingsChanged = true;
    });
}

void DataSet::applyMask(SharedImageSet &imageSet) const
{
    for (const auto &frame : imageSet.frames())
        frame->setMask(m_mask);
}

void DataSet::attachLabelMap(SharedImageSet &labelMap)
{
    // Used for stored and empty maps alike, before the layer takes ownership.
    labelMap.setName("Labels");
    // Later focus changes reach it through the image selection's handler set up by load().
    labelMap.selection().setFocus(m_image->selection().focus());
    applyMask(labelMap);
}

}  // namespace Quarvex
