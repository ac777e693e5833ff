/*
 * Follows one linked dataset of the current dataset: select() loads its image and label map, draws
 * the map's outline over the views and writes later pose changes back to the record.
 * dataSetChanged() drops everything tied to the previous dataset, refills the entries and replays
 * the selection stored in the record. Reads through the runner let events run, so select() and
 * copyRelatedLabels() compare m_choices and the dataset before and after, and look up their
 * pointers again. The related image belongs to the dataset and is held here as a plain pointer,
 * while the label map, outline and pose link are owned here.
 */
#include "tools/propagation/RelatedDataLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetFiles.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/LabelMapHelpers.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/RegistrationModule.h"
#include "tools/propagation/RecordFiles.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>
#include <Quarvex/Views/Isolines.h>

#include <algorithm>

namespace Quarvex {

namespace {

/// Whether a label-map frame lies on the image frame's grid: size, spacing and pose.
bool sameGrid(const SharedImage &a, const SharedImage &b)
{
    // Sizes must match exactly, so 64 slices against 65 always fail; spacing and pose have
    // tolerances, so that rounding alone does not cause a resampling in copyRelatedLabels().
    const ImageDescriptor &da = a.descriptor();
    const ImageDescriptor &db = b.descriptor();
    return da.width == db.width && da.height == db.height && da.slices == db.slices
           && da.spacing.isApprox(db.spacing, 1e-4) && a.matrix().isApprox(b.matrix(), 1e-6);
}

// A count of 3 gives {0, 1, 2} and a count of 0 an empty list.
std::vector<std::size_t> allFrames(std::size_t count)
{
    std::vector<std::size_t> frames(count);
    for (std::size_t f = 0; f < count; ++f)
        frames[f] = f;
    return frames;
}

}  // namespace

const ToolIdentity &RelatedDataLogic::identity()
{
    static const ToolIdentity row{kTitle,
                                  "Manage Data related to the current one",
                                  "",
                                  "RelatedDataActionBeta.png",
                                  81,
                                  17,
                                  false,
                                  nullptr,
                                  {ToolLayers::Any, ToolLayers::LabelMaps, true}};
    return row;
}

RelatedDataLogic::RelatedDataLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
}

RelatedDataLogic::~RelatedDataLogic()
{
    // The views were given the outline as a raw pointer, so it has to be taken out of them before
    // the members are freed. The display must therefore still exist here.
    dropRelated();
}

void RelatedDataLogic::init()
{
    // The annotation view's outline switch.
    shared().relatedLabelMapVisible.connect(this, [this](bool visible) {
        // Kept even when no related image is loaded and the call below does nothing: select()
        // applies the stored choice to the next label map.
        m_showOutline = visible;
        setRelatedLabelMapVisible(visible, false);
    });
}

void RelatedDataLogic::dropRelated()
{
    // The link was made from raw pointers to the image and the label map, so it ends before either
    // is let go.
    setLinkPose(false);
    if (m_poseStore)
        m_poseStore->disconnect();
    m_poseStore.reset();
    // Only the pointer is cleared. The image stays in the dataset until select() calls
    // unloadRelatedImage().
    m_relatedImage = nullptr;
    m_relatedLabelMap.reset();
    if (m_outline) {
        for (const InteractiveViewAdapter &view : display().views())
            view.removeObject(m_outline.get());
        m_outline.reset();
        display().update();
    }
}

void RelatedDataLogic::dataSetChanged()
{
    // Counts as a new choice, so a read still running for the previous dataset finds a different
    // number when it returns and gives up.
    ++m_choices;
    // The previous dataset's related image goes with it: nothing of it is kept.
    dropRelated();
    if (m_relatedDataChanged)
        m_relatedDataChanged->disconnect();
    m_relatedDataChanged.reset();
    m_entries.clear();
    m_selectedRow = -1;
    m_copy = {};
    if (dataSet()) {
        DataDescriptor &record = dataSet()->descriptor();
        m_relatedDataChanged = record.signalRelatedDataChanged.connect(this, [this] {
            if (!dataSet())
                return;
            // The list may have shrunk, so the stored index is checked against the new size: an
            // index of 2 with two entries left selects -1.
            fillEntries();
            const int selected = dataSet()->descriptor().selectedRelatedDataIndex();
            select(selected >= 0 && selected < int(m_entries.size()) ? selected : -1);
            setRelatedLabelMapVisible(m_showOutline, true);
        });
        // A related image that goes (an entry removed, another dataset) takes our ties with it.
        dataSet()->signalBeforeRelatedImageChange.connect(this, [this] {
            // Compared with the dataset's image so that only ties to the image held here are cut.
            // With the pointer null, choosing the same row again counts as a change in select()
            // and loads anew.
            if (m_relatedImage && dataSet() && dataSet()->relatedImage() == m_relatedImage) {
                setLinkPose(false);
                if (m_poseStore)
                    m_poseStore->disconnect();
                m_relatedImage = nullptr;
            }
        });
        fillEntries();
    }
    // fillEntries() returns without a signal when there is no dataset or project, although the
    // list was cleared. This one reaches the listeners in those cases too, and before a row is
    // selected.
    signalEntriesChanged.emitSignal();
    if (dataSet()) {
        const int selected = dataSet()->descriptor().selectedRelatedDataIndex();
        // Without a valid stored index select() is not called at all, since select(-1) would write
        // to the record and unload the dataset's related image.
        if (selected >= 0 && selected < int(m_entries.size()))
            select(selected);
    }
    signalStateChanged.emitSignal();
    display().update();
}

void RelatedDataLogic::fillEntries()
{
    m_entries.clear();
    if (!dataSet() || !project())
        return;
    for (const DataDescriptor::RelatedData &entry : dataSet()->descriptor().relatedData()) {
        const DataDescriptor *related = project()->findDescriptorFromID(entry.ID);
        if (!related)
            continue;
        // Duplicates are recognised by ID, not by name, so two datasets that share a name both get
        // a row.
        if (std::any_of(m_entries.begin(), m_entries.end(),
                        [&](const Entry &e) { return e.id == entry.ID; })) {
            QVX_LOG_WARN("", "Trying to add related data again!");
            continue;
        }
        m_entries.push_back({related->name(), entry.ID});
    }
    signalEntriesChanged.emitSignal();
}

DataDescriptor *RelatedDataLogic::selectedRelatedProjectData() const
{
    // Looked up afresh on each call. Callers that let events run must call it again instead of
    // keeping the pointer, as the descriptor may have gone.
    if (!dataSet() || !project())
        return nullptr;
    const DataDescriptor::RelatedData *entry = dataSet()->descriptor().selectedRelatedData();
    return entry ? project()->findDescriptorFromID(entry->ID) : nullptr;
}

void RelatedDataLogic::select(int row)
{
    // Raised before any early return, so even a call that ends up doing nothing outdates a read in
    // progress.
    ++m_choices;
    if (!dataSet())
        return;
    // A row past the end deselects: with three entries, row 3 becomes -1.
    if (row >= int(m_entries.size()))
        row = -1;
    DataDescriptor &record = dataSet()->descriptor();
    // Choosing row 2 again while its image is held gives false and skips the load. A negative row
    // is a change even when nothing was selected, so that deselecting clears whatever is left.
    const bool changed = m_selectedRow != row || row < 0 || !m_relatedImage;
    // The annotation view loads the selected entry's image with the dataset: taken as it is.
    const bool adopt = changed && row >= 0 && !m_relatedImage && dataSet()->relatedImage()
                       && record.selectedRelatedDataIndex() == row;
    m_selectedRow = row;
    // Set only after `adopt` was worked out: that test compares the record's old index with the
    // row and would otherwise find them equal for every choice.
    record.setSelectedRelatedDataIndex(row);
    if (changed && !adopt && dataSet()->relatedImage()) {
        // The views let go of the image first, then the ties here are cut, and only then does the
        // dataset unload it; nothing is left pointing to it.
        for (const InteractiveViewAdapter &view : display().views())
            view.hideData(dataSet()->relatedImage());
        dropRelated();
        dataSet()->unloadRelatedImage();
    }

    // Starts from the disabled "No label data" state, which stays when the entry has no layer or
    // no data. Incompatible dimensions change the text only, so the button remains disabled.
    m_copy = {};
    DataDescriptor *related = selectedRelatedProjectData();
    if (!related) {
        // The block above runs only when the dataset holds a related image. A label map and
        // outline can outlast their image, and this removes them.
        if (changed)
            dropRelated();
        signalStateChanged.emitSignal();
        return;
    }
    const DataDescriptor::PixelwiseData *layer = related->pixelwise();
    if (layer && layer->hasData()) {
        if (!record.isRelatedDimensionCompatible())
            m_copy.text = kIncompatible;
        else
            m_copy = {kCopyTitle, kCopyToolTip, true};
    }
    // An entry without a pixelwise layer reads nothing here, so neither an image nor a label map
    // is taken over.
    if (changed && layer) {
        // The files are read on a worker while the window is drawn and the read can be
        // cancelled; events run meanwhile, and a later choice or dataset outlives this one.
        const uint64_t choice = m_choices;
        const DataSet *current = dataSet();
        // An adopted image is already in the dataset, so only its label map has to be read.
        const bool readImage = !adopt && record.selectedRelatedData();
        std::optional<DataSetFiles> files = readRecordFiles(
            m_runner, *project(), {related, layer->projectId(), readImage, "Loading related data"});
        // Nothing is cleaned up here: the later call has already set the state for its own choice,
        // and touching it would undo that.
        if (choice != m_choices || dataSet() != current)
            return;
        related = selectedRelatedProjectData();
        if (!files || !related || !related->pixelwise()) {
            // A cancelled read or a vanished entry ends as a plain deselection, which also resets
            // the index stored in the record above.
            select(-1);
            return;
        }
        if (readImage) {
            if (const DataDescriptor::RelatedData *relation = record.selectedRelatedData())
                dataSet()->loadRelatedImage(*relation, nullptr, &*files);
            // A server project's cached copy is looked up from a worker: events run meanwhile.
            if (choice != m_choices || dataSet() != current)
                return;
            related = selectedRelatedProjectData();
            if (!related || !related->pixelwise()) {
                select(-1);
                return;
            }
        }
        m_relatedImage = dataSet()->relatedImage();
        // Connected after loadRelatedImage() has returned, so poses set during the load are not
        // written back; later ones are.
        if (m_relatedImage)
            // The pose the image is given (alignment, registration) is the entry's placement.
            m_poseStore = m_relatedImage->signalPoseChanged.connect(this, [this](const Data &) {
                if (dataSet() && m_relatedImage)
                    DataDescriptor::WriteBack(dataSet()->descriptor())
                        .setSelectedRelatedDataMatrix(m_relatedImage->matrix());
            });
        // The map's frames take the image's poses, the last one repeated when the image has fewer:
        // with 5 label frames and 3 image frames, frames 3 and 4 both get pose 2.
        m_relatedLabelMap = takeRelatedLabelMap(*related, *files);
        if (m_relatedLabelMap && m_relatedImage)
            for (int f = 0; f < m_relatedLabelMap->size(); ++f)
                m_relatedLabelMap->setMatrix(
                    m_relatedImage->matrix(std::min(f, m_relatedImage->size() - 1)), f);
        // Recreated, not just shown, so that no outline made for an earlier label map is reused.
        setRelatedLabelMapVisible(m_showOutline, true);
    }
    // Comes after the frames were given their poses, so the link starts with image and label map
    // in agreement. It is renewed for an unchanged choice too.
    setLinkPose(true);
    signalStateChanged.emitSignal();
    display().update();
}

std::unique_ptr<SharedImageSet> RelatedDataLogic::takeRelatedLabelMap(const DataDescriptor &related,
                                                                      DataSetFiles &files) const
{
    const DataDescriptor::PixelwiseData *layer = related.pixelwise();
    if (!layer)
        return nullptr;
    // The map is moved out of `files`, so it can be taken only once. A matching entry that holds
    // no map gives null without a second attempt to load.
    for (DataSetFiles::LabelMap &read : files.labelMaps)
        if (read.layerId == layer->projectId())
            return std::move(read.labelMap);
    // Reached when the read ahead brought no entry for this layer, as with the empty files
    // readRecordFiles() returns for projects it cannot read ahead. A failed load and an empty
    // result both become null.
    auto loaded = layer->loadLabelMap(nullptr);
    return loaded && *loaded ? std::move(*loaded) : nullptr;
}

void RelatedDataLogic::setLinkPose(bool link)
{
    if (!link) {
        m_linkPose.reset();
        return;
    }
    // Asking for a link without both parts changes nothing, so callers need not check first.
    if (m_relatedImage && m_relatedLabelMap) {
        // Without the registration library (the reason is logged) the label map stays put.
        auto renewed
            = RegistrationModule::linkPose(DataList{m_relatedImage, m_relatedLabelMap.get()});
        if (renewed)
            m_linkPose = std::move(*renewed);
        else
            m_linkPose.reset();
    }
}

void RelatedDataLogic::setRelatedLabelMapVisible(bool visible, bool recreate)
{
    if (!m_relatedImage)
        return;
    // The old outline leaves the views before it is freed. With `visible` false this ends with no
    // outline at all, whereas hiding without `recreate` keeps the object for the next show.
    if (recreate) {
        if (m_outline) {
            m_outline->setVisible(false);
            for (const InteractiveViewAdapter &view : display().views())
                view.removeObject(m_outline.get());
            m_outline.reset();
            display().update();
        } else if (!visible || !m_relatedLabelMap) {
            return;
        }
    }
    if (!visible) {
        if (m_outline) {
            m_outline->setVisible(false);
            display().update();
        }
        return;
    }
    if (!m_relatedLabelMap)
        return;
    if (!m_outline || recreate) {
        m_outline = std::make_unique<GlIsolineRenderer>();
        m_outline->setThicknessPx(4.0);
        for (const InteractiveViewAdapter &view : display().views())
            view.addObject(m_outline.get());
    }
    // A map without label configurations gets them from the project's pixelwise types. The
    // component is then fetched again, and created if still absent, so the outline receives one
    // even when the project has no such types.
    auto *labels = m_relatedLabelMap->components().get<LabelDataComponent>();
    if (!labels || labels->labelConfigs().empty()) {
        if (project() && project()->pixelwise())
            Utils::setLabelDataComponent(*m_relatedLabelMap, project()->pixelwise()->types(), true,
                                         true, {});
        labels = m_relatedLabelMap->components().getOrCreate<LabelDataComponent>(
            m_relatedLabelMap.get());
    }
    // Set on every show, also for a reused outline, so it draws the frame that is current now.
    m_outline->setLabelMap(m_relatedLabelMap->get(-1));
    m_outline->setLabelDataComponent(labels);
    m_outline->setVisible(true);
    display().update();
}

void RelatedDataLogic::activate()
{
    setLinkPose(true);
    signalStateChanged.emitSignal();
}

void RelatedDataLogic::deactivate()
{
    // Only the link ends. The image, the label map and its outline stay, and pose changes of the
    // image are still stored in the record.
    setLinkPose(false);
}

bool RelatedDataLogic::copyRelatedLabels()
{
    DataDescriptor *related = selectedRelatedProjectData();
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    // A null layer also covers a missing dataset, which is why dataSet() can be dereferenced last.
    if (!related || !related->pixelwise() || !layer || !dataSet()->image())
        return false;
    // A single set flag is enough to ask. Without a prompter the answer counts as No, so existing
    // labels are never replaced unasked.
    const std::vector<bool> &flags = layer->hasData();
    if (std::any_of(flags.begin(), flags.end(), [](bool b) { return b; })
        && !(m_prompts
             && m_prompts->askYesNo(
                 kCopyTitle, QStringLiteral("Replace existing labels?"),
                 QStringLiteral("The current dataset already has a label map, which would be "
                                "replaced when importing from related data. Do you want to "
                                "continue?"))))
        return false;

    // Read on a worker, as a choice in the list is; the dataset and the choice may change
    // meanwhile.
    const uint64_t choice = m_choices;
    const DataSet *current = dataSet();
    std::optional<DataSetFiles> files = readRecordFiles(
        m_runner, *project(),
        {related, related->pixelwise()->projectId(), false, "Loading related labels"});
    related = selectedRelatedProjectData();
    layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (!files || choice != m_choices || dataSet() != current || !related || !layer)
        return false;
    // Read anew instead of using m_relatedLabelMap, which the outline draws and the link holds:
    // the steps below change poses and may resample this set in place.
    const std::unique_ptr<SharedImageSet> loaded = takeRelatedLabelMap(*related, *files);
    if (!loaded)
        return false;
    SharedImageSet &labels = *loaded;
    // The labels stand where the related image was aligned to.
    if (m_relatedImage)
        for (int f = 0; f < labels.size(); ++f)
            labels.setMatrix(m_relatedImage->matrix(std::min(f, m_relatedImage->size() - 1)), f);
    SharedImageSet &image = *dataSet()->image();
    // Every label frame is compared with this one image frame, and one mismatch resamples the
    // whole set. The poses must be set before, because sameGrid() compares them too.
    const SharedImage *focus = image.get(-1);
    const bool differs = std::any_of(
        labels.frames().begin(), labels.frames().end(),
        [&](const std::shared_ptr<SharedImage> &frame) { return !sameGrid(*frame, *focus); });
    if (differs) {
        ImageResamplingAlgorithm resample(&labels, &image);
        // The result goes into `labels` itself, which is what setLabels() is given below.
        resample.setCreateNew(false);
        resample.compute();
    }
    // A refusal returns before the undo level is recorded, so a failed copy adds no empty step.
    if (!layer->setLabels(labels)) {
        if (m_prompts)
            m_prompts->showWarning(kCopyTitle, QStringLiteral("Failed to copy related labels: "
                                                              "label maps are incompatible."));
        return false;
    }
    if (m_prompts)
        m_prompts->showInformation(kCopyTitle, QStringLiteral("Labels copied succesfully!"));
    // Recorded after the write and for all frames, since the whole label map was replaced and not
    // just the frame shown.
    shared().undo.recordUndoLevel(kUndoName, allFrames(dataSet()->frameCount()));
    display().update();
    return true;
}

}  // namespace Quarvex
