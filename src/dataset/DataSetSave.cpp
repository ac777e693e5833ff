/*
 * Saves the layers of a dataset in three steps: begin() copies what is to be written into a job,
 * write() stores it from the job alone, and finish() carries the outcome back to the dataset and
 * its records. Because write() works on the copy, the dataset can be edited in the meantime;
 * timestamps tell afterwards which edits are not stored yet. A layer that cannot be written goes
 * through a dialogue with the project's failure callback: retry, export to a file, or discard. The
 * export shares its file layout with the functions at the end, which write the live layers to a
 * file and read single layers back.
 */
#include "common/QFormat.h"
#include "common/Utils.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/ProjectStorage.h"
#include "dataset/ViewerMetadataChange.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <QImage>

#include <utility>

namespace Quarvex {

namespace {

const char *const kCategory = "Vindra.DataSet";

// Logs the text and returns the same text as the error, so that a refusal reaches both the log and
// the caller.
Utils::Unexpected<std::string> logged(int level, std::string text)
{
    QVX_LOG(level, kCategory, "{}", text);
    return Utils::makeUnexpected(std::move(text));
}

/// Writes label maps and annotations into one native file: label maps named by their layer
/// id (each keeps its own name afterwards), annotations in the metadata block
/// "geometricAnnotations"/<layer id>.
bool writeLayersFile(
    const std::string &path, ProjectStorage &storage,
    const std::vector<std::pair<QString, SharedImageSet *>> &labelMaps,
    const std::vector<std::pair<QString, const DataSet::AnnotationFrames *>> &annotations)
{
    QuarvexFile file(path);
    Properties metadata;
    // The block is only created when there are annotation layers; reading a layer back treats a
    // missing block like a missing layer.
    if (!annotations.empty()) {
        Properties *block = metadata.addSubProperties("geometricAnnotations");
        for (const auto &[layerId, frames] : annotations)
            storage.files().saveAnnotations(*frames,
                                            *block->addSubProperties(layerId.toStdString()));
    }
    file.setMetadata(std::move(metadata));

    DataList list;
    std::vector<std::string> names;
    for (const auto &[layerId, labelMap] : labelMaps) {
        // The layer id has to be the image's name while the file is written, since restoring looks
        // the label map up by that name. The old names are kept in the order of `labelMaps`, to be
        // put back by index.
        names.push_back(labelMap->name());
        labelMap->setName(layerId.toStdString());
        list.add(labelMap);
    }
    const bool saved = file.save(list);
    // Put back before the result is looked at, so a failed save also leaves the label maps with
    // their own names.
    for (size_t i = 0; i < labelMaps.size(); ++i)
        labelMaps[i].second->setName(names[i]);
    if (!saved)
        QVX_LOG_WARN(kCategory, "Could not write the layers to {}: {}", path, file.error());
    return saved;
}

/// A label map whose frames are those of `labelMap`, shared copy-on-write.
std::unique_ptr<SharedImageSet> sharedFrames(const SharedImageSet &labelMap)
{
    auto copy = labelMap.clone(SharedImageSet::StructureOnly);
    for (const auto &frame : labelMap.frames())
        copy->add(std::shared_ptr<SharedImage>(frame->share()));
    copy->selection().setFocus(labelMap.selection().focus());
    return copy;
}

}  // namespace

// Runs the three steps in a row on the calling thread. A refusal by begin() ends here. A failure
// in write() is not visible at this point: the job remembers it, and finish() returns it after
// recording the layers that were written.
Utils::Expected<void> DataSet::save(Progress *progress)
{
    auto job = SaveJob::begin(*this);
    if (!job)
        return Utils::makeUnexpected(std::move(job).error());
    (*job)->write(progress);
    return (*job)->finish(*this);
}

// Takes the snapshot a save works from. The refusals come first, before any signal or change, so a
// refused save leaves the dataset as it was.
Utils::Expected<std::unique_ptr<DataSet::SaveJob>> DataSet::SaveJob::begin(DataSet &dataSet)
{
    const DataDescriptor &record = dataSet.m_descriptor;
    const ProjectContext &project = *dataSet.m_context;
    const std::string id = record.identifier().toStdString();
    if (project.isReadOnly())
        return logged(Log::Warning, fmt::format("Trying to save data with ID {}, in a read-only "
                                                "project, skipping",
                                                id));
    if (record.readonly())
        return logged(
            Log::Warning,
            fmt::format("Trying to save data with ID {}, which is read-only, skipping", id));
    // Logged as mere information, but still an error for the caller. Without any layer the
    // thumbnail and the viewer metadata are not saved either.
    if (dataSet.m_pixelwiseLayers.empty() && dataSet.m_geometricLayers.empty())
        return logged(Log::Info, fmt::format("No annotation data with ID {}, to be saved", id));

    // Sent before anything is copied, so that changes made in response can still be part of this
    // save.
    dataSet.signalBeforeSave();
    std::unique_ptr<SaveJob> job(new SaveJob(project, record.identifier()));
    // Drawn here, stored by the job. A windowing change while it is stored marks the dataset
    // again; a thumbnail that could not be stored is tried by the next save.
    if (dataSet.m_viewerSettingsChanged) {
        job->m_thumbnail = dataSet.getThumbnail();
        if (job->m_thumbnail)
            dataSet.m_viewerSettingsChanged = false;
    }
    job->m_dataSet = dataSet.m_alive;
    job->m_failureCallback = project.failureCallback();
    job->m_failureMessage = dataSet.failureMessage();
    job->m_viewerMetadata = viewerMetadataChange(record.viewerMetadata());
    // A copy, which write() may renew or replace; the dataset's own lock is only updated in
    // finish().
    job->m_lock = dataSet.m_lock;
    job->m_spareLockToken = Utils::randomString(14).toStdString();
    for (const auto &layer : dataSet.m_pixelwiseLayers) {
        Layer &taken = job->m_pixelwise.emplace_back();
        taken.layerId = layer->descriptorData()->projectId();
        taken.isLabelMap = true;
        if (const SharedImageSet *labelMap = layer->labelMap())
            taken.labelMap = sharedFrames(*labelMap);
        taken.hasData = layer->hasAnyData();
        taken.timestamp = layer->dataTimestamp();
        // Any difference counts as a change: a layer at timestamp 7 whose record says 5 is
        // written, one whose record also says 7 is skipped. Unchanged layers are taken too,
        // because an export writes all of them.
        taken.changed = taken.timestamp != layer->descriptorData()->fileTimestamp();
        taken.keepStoredFile = layer->keepsStoredFileBeforeOverwrite();
    }
    for (const auto &layer : dataSet.m_geometricLayers) {
        Layer &taken = job->m_geometric.emplace_back();
        taken.layerId = layer->descriptorData()->projectId();
        // Annotations are copied outright, unlike the label maps above, whose frames are shared
        // until one side writes to them.
        taken.annotations = layer->data();
        taken.hasData = layer->hasAnyData();
        taken.timestamp = layer->dataTimestamp();
        taken.changed = taken.timestamp != layer->descriptorData()->fileTimestamp();
    }
    return Utils::Expected<std::unique_ptr<SaveJob>>(std::move(job));
}

// Brings the outcome of write() back to the dataset. It has to run after a failed write as well:
// some layers may have been stored before the failure, and their records must say so.
Utils::Expected<void> DataSet::SaveJob::finish(DataSet &dataSet)
{
    const ProjectContext &project = *dataSet.m_context;
    // The records take what was written; a layer edited meanwhile stays changed.
    for (std::size_t i = 0; i < m_pixelwise.size() && i < dataSet.m_pixelwiseLayers.size(); ++i) {
        const Layer &written = m_pixelwise[i];
        PixelwiseData &layer = *dataSet.m_pixelwiseLayers[i];
        DataDescriptor::PixelwiseData &record = *layer.descriptorData();
        // Layers are paired by position and then confirmed by id, so that a result is not recorded
        // for another layer if the list has changed since begin(). Layers that were unchanged or
        // failed have `written` unset and keep their records.
        if (!written.written || record.projectId() != written.layerId)
            continue;
        // The timestamp from the snapshot, not the current one. If the layer was taken at 7 and
        // edited to 8 during the write, the record gets 7 and the next save sees 8 against 7,
        // hence a change.
        record.fileTimestamp() = written.timestamp;
        record.setHasData(written.hasData);
        project.announcements().labelMapChanged(&dataSet.m_descriptor, written.layerId);
        if (written.keepStoredFile)
            layer.storedFileKeptAside();
    }
    for (std::size_t i = 0; i < m_geometric.size() && i < dataSet.m_geometricLayers.size(); ++i) {
        const Layer &written = m_geometric[i];
        DataDescriptor::GeometricAnnotationData &record
            = *dataSet.m_geometricLayers[i]->descriptorData();
        if (!written.written || record.projectId() != written.layerId)
            continue;
        record.fileTimestamp() = written.timestamp;
        record.setHasData(written.hasData);
    }
    // Only a lock that the job took or renewed is handed back. Assigning it in every case would
    // put the copy from begin() over a lock the dataset may have renewed in the meantime.
    if (m_lockChanged)
        dataSet.m_lock = m_lock;
    if (m_thumbnail) {
        if (m_thumbnailSaved)
            project.announcements().thumbnailChanged(&dataSet.m_descriptor);
        else
            dataSet.m_viewerSettingsChanged = true;
    }
    // Sent whether or not the save succeeded, once records, lock and thumbnail state are up to
    // date; the error is only in the return value.
    dataSet.signalSaved();
    if (m_error.empty())
        return {};
    return Utils::makeUnexpected(m_error);
}

DataSet::SaveJob::SaveJob(const ProjectContext &project, QString datasetId)
    : m_project(project)
    , m_datasetId(std::move(datasetId))
{
}

DataSet::SaveJob::~SaveJob() = default;

// Stores the snapshot in a fixed order: thumbnail, viewer metadata, label maps, annotations. It
// returns nothing; the outcome stays in the job's fields until finish() reads it.
void DataSet::SaveJob::write(Progress *progress)
{
    // A job writes once. Further calls return at once and leave the first outcome in place.
    if (m_written)
        return;
    m_written = true;
    // A thumbnail that cannot be stored does not make the save fail: no error is set, and finish()
    // only marks the viewer settings as changed again.
    if (m_thumbnail)
        m_thumbnailSaved = m_project.storage()
                               .saveDatasetThumbnail(m_project, m_datasetId, *m_thumbnail)
                               .has_value();
    // The update is prepared and carried out in one expression. A failure is remembered but does
    // not keep the layers from being written, so a save can report an error although its layers
    // are stored.
    if (!m_project.storage()
             .prepareRecordUpdate(m_project, m_datasetId,
                                  ProjectStorage::RecordField::ViewerMetadata,
                                  m_viewerMetadata)(nullptr)
             .has_value()) {
        m_error = "Saving Viewer-Metadata to remote server failed.";
        QVX_LOG_WARN(kCategory, "{}", m_error);
    }
    // A discarded save writes none of the remaining layers.
    std::optional<Discard> discard;
    for (Layer &layer : m_pixelwise)
        if (!discard)
            discard = writeThroughFailureProtocol(layer, progress);
    for (Layer &layer : m_geometric)
        if (!discard)
            discard = writeThroughFailureProtocol(layer, progress);
    if (discard) {
        // Replaces a metadata error from above, so the caller hears about the lost layers.
        m_error = discardText(*discard);
        QVX_LOG_DEBUG(kCategory, "{}", m_error);
    }
}

// Tries one layer until it is written or given up. The outer loop is one attempt at writing, the
// inner one a question to the callback. An empty result means that the layer is done; a value ends
// the whole save and says why.
std::optional<DataSet::SaveJob::Discard>
DataSet::SaveJob::writeThroughFailureProtocol(Layer &layer, Progress *progress)
{
    while (!writeLayer(layer, progress)) {
        // Each failed attempt starts with the general message again. If an export fails, the
        // question is repeated with the export message; if the answer is then Retry and the write
        // fails once more, the general message returns.
        std::string message = m_failureMessage;
        for (;;) {
            // With nobody to ask, the first failure ends the save without a second attempt.
            if (!m_failureCallback)
                return Discard::NoCallback;
            const auto [action, path] = m_failureCallback(message);
            if (action == ProjectContext::FailureAction::Retry) {
                retakeLock();
                break;
            }
            // Whatever is neither Retry nor Export counts as discarding.
            if (action != ProjectContext::FailureAction::Export)
                return Discard::Discarded;
            // Exports all layers of the snapshot, not just the failing one. Even a successful
            // export ends the save as discarded, because the project itself did not receive the
            // remaining layers.
            if (exportLayers(path))
                return Discard::Exported;
            message = "The layers could not be saved to the provided file. Please check that "
                      "check whether file is writable and try again.";
        }
    }
    return std::nullopt;
}

// True means that there is nothing left to do for the layer, which includes a layer that was not
// changed. Such a layer keeps `written` unset, so finish() does not touch its record.
bool DataSet::SaveJob::writeLayer(Layer &layer, Progress *progress)
{
    if (!layer.changed || layer.written)
        return true;
    ProjectStorage &storage = m_project.storage();
    // Read anew on each attempt, since retakeLock() may have changed the lock in between; empty
    // without a lock.
    const std::string token = m_lock ? m_lock->token : std::string();
    if (layer.isLabelMap) {
        // A changed layer taken without a label map counts as a failed write. Retrying cannot
        // help, as the snapshot does not change, so only exporting or discarding gets past it.
        if (!layer.labelMap)
            return false;
        if (layer.keepStoredFile
            && !storage.keepIncompatibleLabelMap(m_project, layer.layerId, m_datasetId))
            return false;
        layer.keepStoredFile = false;
        layer.written = storage
                            .saveLabelMap(m_project, layer.layerId, m_datasetId, *layer.labelMap,
                                          layer.hasData, token, progress)
                            .has_value();
    } else {
        layer.written = storage
                            .saveLayerAnnotations(m_project, layer.layerId, m_datasetId,
                                                  layer.annotations, layer.hasData, token)
                            .has_value();
    }
    return layer.written;
}

// Collects pointers into the job's own layers, which stay in place during the call. Label-map
// layers without a map are left out; annotation layers are written even when they are empty.
bool DataSet::SaveJob::exportLayers(const std::string &path)
{
    std::vector<std::pair<QString, SharedImageSet *>> labelMaps;
    for (const Layer &layer : m_pixelwise)
        if (layer.labelMap)
            labelMaps.emplace_back(layer.layerId, layer.labelMap.get());
    std::vector<std::pair<QString, const AnnotationFrames *>> annotations;
    for (const Layer &layer : m_geometric)
        annotations.emplace_back(layer.layerId, &layer.annotations);
    return writeLayersFile(path, m_project.storage(), labelMaps, annotations);
}

void DataSet::SaveJob::retakeLock()
{
    // A lost server lock is taken anew before the write is tried again: the held one renewed,
    // else a new one under the token drawn when the save began.
    ProjectStorage &storage = m_project.storage();
    if (m_lock) {
        if (auto renewed
            = storage.locks().acquireDatasetLock(m_project, m_datasetId, m_lock->token)) {
            m_lock = std::move(renewed);
            m_lockChanged = true;
        } else {
            // The old lock stays in `m_lock`, so the block below is skipped and the next attempt
            // is made with the old token.
            QVX_LOG_WARN("DataSet",
                         "Failed to refresh lock on dataset {}, retaining previous token",
                         m_datasetId.toStdString());
        }
    }
    // If the storage already reports a lock on the dataset, none is requested and the next attempt
    // goes out with an empty token.
    if (!m_lock && !storage.locks().hasDatasetLock(m_datasetId)) {
        m_lock = storage.locks().acquireDatasetLock(m_project, m_datasetId, m_spareLockToken);
        m_lockChanged = m_lock.has_value();
    }
}

/// What the user is told when the failure protocol ends a save early.
std::string DataSet::SaveJob::discardText(Discard discard)
{
    switch (discard) {
    case Discard::Exported:
        return "Results have been exported and been discarded in the project";
    case Discard::NoCallback:
        return "Internal error: no failureCallback has been registered so results have been "
               "discarded";
    case Discard::Discarded:
        break;
    }
    return "Saving failed and result has been discarded";
}

// begin() copies this text into the job, so write() can pass it to the callback without reading
// the dataset.
std::string DataSet::failureMessage() const
{
    // Rich text: the project location is escaped, and only a web address becomes a link.
    const QString hint = m_context->storage().saveFailureHint(m_context->projectPath());
    return "The layers could not be saved." + hint.toStdString()
           + " If the problem persist, the layers can also be exported and imported later with "
             "the 'Import' action."
           + " Discarding the changes will reset all layers to the last saved version!";
}

// Writes the layers as they are now, without a snapshot. The live label maps carry their layer ids
// as names while the file is written, so they must not be used elsewhere during the call.
bool DataSet::saveLayersToQuarvexFile(const std::string &path)
{
    std::vector<std::pair<QString, SharedImageSet *>> labelMaps;
    for (const auto &layer : m_pixelwiseLayers)
        if (SharedImageSet *labelMap = layer->labelMap())
            labelMaps.emplace_back(layer->descriptorData()->projectId(), labelMap);
    std::vector<std::pair<QString, const AnnotationFrames *>> annotations;
    for (const auto &layer : m_geometricLayers)
        annotations.emplace_back(layer->descriptorData()->projectId(), &layer->data());
    return writeLayersFile(path, m_context->storage(), labelMaps, annotations);
}

// Finds a label map by its image name. Files written here use the layer id as that name, so
// `layerName` has to be the id and not a display name. The first match is returned, and the
// dataset is left unchanged.
Utils::Expected<std::unique_ptr<SharedImageSet>>
DataSet::restorePixelwiseLayerFromQuarvexFile(const std::string &path,
                                              const std::string &layerName) const
{
    QuarvexFile file(path);
    std::optional<OwningDataList> loaded = file.load(-1);
    if (!loaded)
        return Utils::makeUnexpected(std::string("The selected QuarvexFile cannot be loaded"));
    for (auto &labelMap : loaded->extractAllImages(Data::Kind::Any, Data::Modality::Label)) {
        if (labelMap->name() == layerName)
            return std::move(labelMap);
    }
    return Utils::makeUnexpected(
        std::string("The selected QuarvexFile does not contain a labelmap for this layer."));
}

Utils::Expected<DataSet::AnnotationFrames>
DataSet::restoreGeoAnnotationLayerFromQuarvexFile(const std::string &path,
                                                  const std::string &layerName) const
{
    QuarvexFile file(path);
    // The loaded images are dropped at once; just the metadata is used, and only after the load
    // has succeeded.
    if (!file.load(-1))
        return Utils::makeUnexpected(std::string("The selected QuarvexFile cannot be loaded"));
    const Properties *block = file.metadata().subProperties("geometricAnnotations");
    // Writing adds a block for each annotation layer, even one without annotations. An empty layer
    // can thus be restored as empty, while a missing block means that the layer is not in the
    // file.
    const Properties *layerBlock = block ? block->subProperties(layerName) : nullptr;
    if (!layerBlock)
        return Utils::makeUnexpected(std::string(
            "The selected QuarvexFile does not seem to contain any annotations for this layer"));
    const ProjectContext::AnnotationLayer *active
        = m_context->annotationLayerList().layer(std::nullopt);
    // Stays empty when no layer was returned above.
    const std::vector<ProjectLayers::GeometricAnnotationType> types
        = active ? active->types() : std::vector<ProjectLayers::GeometricAnnotationType>();
    // The frame count is that of this dataset, not one taken from the file. Nothing is applied
    // here: the caller gets the frames, or the loader's message as the error.
    auto frames = m_context->storage().files().loadAnnotations(
        *layerBlock, static_cast<uint32_t>(frameCount()), types);
    if (!frames)
        return Utils::makeUnexpected(std::move(frames).error().message);
    return std::move(frames).value();
}

}  // namespace Quarvex
