/*
 * Runs a watershed segmentation seeded by the labels the user paints, and writes its result into
 * the label map on acceptance. Strokes, label edits, frame changes and region changes stop the
 * current computation; with automatic running on, a short timer then starts a new one. The tool
 * reports from its worker, and queued calls bring these reports to the GUI thread, where they
 * become a RunState for the page. m_tool exists only from a successful activate() to deactivate(),
 * so the other methods test it first.
 */
#include "tools/labelmap/InteractiveSegmentationLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <QMetaObject>

#include <algorithm>

namespace Quarvex {

namespace {

// Used for the background entry of the label list and for the label map's own configuration, so
// that both show the seeds alike.
const Eigen::Vector4d backgroundColor(0.376, 0.49, 0.545, 1.0);
/// Input smoothing while "Smoothing" is on.
constexpr int kSmoothing = 11;
/// Below this many voxels an imported label is written on one thread.
constexpr long long kThreadedImportVoxels = 1LL << 20;

}  // namespace

const ToolIdentity &InteractiveSegmentationLogic::identity()
{
    static const ToolIdentity row{"Interactive Segmentation",
                                  "Propagate scribbles to the whole label map",
                                  "annotation.html#interactive-segmentation",
                                  "InteractiveSegmentationAction.png",
                                  22,
                                  6,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

InteractiveSegmentationLogic::InteractiveSegmentationLogic(const ToolContext &context)
    : BrushLogic(context, identity())
    , m_backgroundLabel(std::make_unique<Project::PixelwiseLabelType>())
    , m_receiver(std::make_unique<QObject>())
{
    m_backgroundLabel->name = QStringLiteral("Background");
    m_backgroundLabel->value = kBackground;
    m_backgroundLabel->color = backgroundColor;
    // The base class receives a plain pointer; the label stays owned by this object.
    setBlankOverride(m_backgroundLabel.get());
    m_timer.setSingleShot(true);
    // Collects quick successive edits: trigger() restarts the timer, so the computation begins 200
    // ms after the last request.
    m_timer.setInterval(200);
    QObject::connect(&m_timer, &QTimer::timeout, m_receiver.get(), [this] {
        if (m_tool)
            m_tool->startComputation();
    });
    m_settings.smoothing.signalValueChanged.connect(this, [this] {
        if (!m_tool)
            return;
        m_tool->setInputSmoothing(m_settings.smoothing ? kSmoothing : 0);
        // A changed setting starts the computation at once, without the timer's delay.
        if (m_settings.autoRun)
            m_tool->startComputation();
    });
    m_settings.autoRun.signalValueChanged.connect(this, [this] {
        // A computation already under way is left to finish instead of being started again.
        if (m_settings.autoRun && m_tool && m_tool->isIdle())
            m_tool->startComputation();
    });
}

InteractiveSegmentationLogic::~InteractiveSegmentationLogic()
{
    // The connections go first, so that no dataset signal reaches this object while the tool is
    // being destroyed.
    for (const auto &c : m_activation)
        c->disconnect();
    m_tool.reset();
}

void InteractiveSegmentationLogic::configure(const Properties *p)
{
    m_settings.configure(p);
}

void InteractiveSegmentationLogic::configuration(Properties *p) const
{
    m_settings.configuration(p);
}

void InteractiveSegmentationLogic::init()
{
    BrushLogic::init();
    // The tool keeps its own copy of opacity and locks, which has to follow the shared label
    // settings.
    shared().labelMap.changed.connect(this, [this] {
        if (m_tool)
            updateLabelSettings();
    });
}

void InteractiveSegmentationLogic::activate()
{
    SharedImageSet *labelMap = currentLabelMap();
    if (labelMap) {
        LabelDataComponent::LabelConfig seeds;
        seeds.name = "Background";
        seeds.color = backgroundColor;
        // Names and colours the seed value in the label map while the tool is active; deactivate()
        // removes the entry again.
        labelMap->components().getOrCreate<LabelDataComponent>()->setLabelConfig(kBackground,
                                                                                 seeds);
    }
    BrushLogic::activate();
    // The base brush is active even without a dataset or label map, but no tool is made and there
    // is nothing to compute.
    if (!dataSet() || !labelMap)
        return;
    m_tool = std::make_unique<Seg::WatershedTool>(dataSet()->image(), labelMap, display());
    m_tool->setPreviewLightnessShift(0.25);
    m_tool->setShow3DPreview(true);
    m_tool->setUseWindowLevel(true);
    // A new tool starts with the smoothing the setting shows.
    m_tool->setInputSmoothing(m_settings.smoothing ? kSmoothing : 0);
    // Locks, opacity and crop region are set before the tool is enabled and the first computation
    // can start.
    updateLabelSettings();
    applyRegion();
    // The receiver lives on the GUI thread, and queuing to it moves the work there. Calls still
    // queued when it is destroyed are dropped by Qt, so none of them reaches a destroyed object.
    m_tool->enable();
    // The tool's notifications come from its worker: they are handled on this thread only.
    QObject *receiver = m_receiver.get();
    m_tool->signalStarted.connect([this, receiver] {
        QMetaObject::invokeMethod(
            receiver, [this] { started(); }, Qt::QueuedConnection);
    });
    m_tool->signalProgress.connect([this, receiver](int value, int max) {
        QMetaObject::invokeMethod(
            receiver, [this, value, max] { setProgress(value, max); }, Qt::QueuedConnection);
    });
    m_tool->signalStopped.connect([this, receiver](int reason) {
        QMetaObject::invokeMethod(
            receiver, [this, reason] { stopped(reason); }, Qt::QueuedConnection);
    });
    if (DataSet::PixelwiseData *layer = dataSet()->pixelwise())
        m_activation.push_back(layer->signalDataTimestampChanged.connect(
            this, [this](uint64_t) { labelMapEdited(); }));
    m_activation.push_back(dataSet()->image()->selection().signalSelectionChanged.connect(
        this, [this] { frameChanged(); }));
    m_activation.push_back(dataSet()->signalMaskChanged.connect(this, [this] { regionChanged(); }));
    display().update();
    // Started only after the three notifications are connected, so that the page does not miss the
    // beginning of the run.
    if (m_settings.autoRun)
        m_tool->startComputation();
    // Remembers which frame the coming seeds belong to; clearSeeds() needs it once another frame
    // is focused.
    m_seedFrame = int(focusedFrame());
    m_changed = false;
}

void InteractiveSegmentationLogic::deactivate()
{
    // The question comes before the tool is destroyed, because accepting takes the result from the
    // tool. The flag is cleared first, so one result is asked about once.
    if (m_pending) {
        m_pending = false;
        if (m_askAccept && m_askAccept()) {
            acceptSegmentation();
        } else {
            // Declined, or nobody to ask: the progress display goes back to 0 percent.
            RunState run = m_run;
            run.format = QStringLiteral("%p%");
            run.value = 0;
            setRunState(run);
        }
    }
    if (SharedImageSet *labelMap = currentLabelMap())
        labelMap->components().getOrCreate<LabelDataComponent>()->removeLabel(kBackground);
    // Also needs the tool, so it runs before the reset. Without an edit since the frame was
    // entered, the seeds are not touched.
    if (m_changed)
        clearSeeds();
    m_tool.reset();
    m_timer.stop();
    BrushLogic::deactivate();
    // The connections belong to this activation; left in place, the next activate() would add a
    // second set and handle each change twice.
    for (const auto &c : m_activation)
        c->disconnect();
    m_activation.clear();
    RunState run = m_run;
    run.running = false;
    run.acceptable = false;
    setRunState(run);
    display().update();
}

void InteractiveSegmentationLogic::clearSeeds()
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    // Timestamp and undo level follow only if the tool reports that it removed seeds, so a frame
    // without any leaves no empty undo step.
    if (m_tool && layer && m_tool->removeSeedsFromLabelMap(m_seedFrame)) {
        layer->incrementDataTimestamp();
        shared().undo.recordUndoLevel("Clear Background Seeds", {std::size_t(m_seedFrame)});
    }
}

void InteractiveSegmentationLogic::restart()
{
    if (!m_tool)
        return;
    // The old result no longer matches the seeds, frame or region, so it is dropped and the
    // running computation stopped before a new one is requested.
    m_tool->discardResult();
    m_tool->abortComputation(false);
    // Nothing is left to accept.
    m_pending = false;
    if (m_run.acceptable) {
        RunState run = m_run;
        run.acceptable = false;
        setRunState(run);
    }
    // trigger() may decide not to start the timer, and an earlier request must not fire in that
    // case.
    m_timer.stop();
    trigger();
}

void InteractiveSegmentationLogic::labelMapEdited()
{
    m_changed = true;
    // During a stroke the edit is only noted; strokeFinished() requests the computation once the
    // stroke is complete.
    if (brush() && brush()->isPainting())
        return;
    restart();
}

void InteractiveSegmentationLogic::frameChanged()
{
    restart();
    // m_seedFrame still names the frame being left, so its seeds are the ones cleared. The frame
    // and the flag are updated afterwards; an edit notice raised by the clearing itself then does
    // not count for the new frame.
    if (m_changed)
        clearSeeds();
    m_seedFrame = int(focusedFrame());
    m_changed = false;
}

void InteractiveSegmentationLogic::regionChanged()
{
    // The region is set first, so that the requested computation already uses it.
    applyRegion();
    restart();
}

void InteractiveSegmentationLogic::applyRegion()
{
    const SharedImage *image
        = dataSet() && dataSet()->image() ? dataSet()->image()->get() : nullptr;
    if (!m_tool || !image)
        return;
    const DataDescriptor &record = dataSet()->descriptor();
    // The two vectors are margins cut from either end of each axis, with negative ones taken as 0.
    // A width of 100 with margins 10 and 20 gives an extent of 70 starting at 10; margins 60 and
    // 50 would give -10, which is raised to 1.
    const Eigen::Vector3i lower = record.roiLower().cwiseMax(0);
    const Eigen::Vector3i upper = record.roiUpper().cwiseMax(0);
    const ImageDescriptor &d = image->descriptor();
    // A region that leaves nothing of an axis keeps one voxel of it.
    const Eigen::Vector3i extent
        = (Eigen::Vector3i(d.width, d.height, d.slices) - lower - upper).cwiseMax(1);
    m_tool->setCropRegion(extent, lower);
}

void InteractiveSegmentationLogic::trigger()
{
    if (m_tool && m_settings.autoRun && !(brush() && brush()->isPainting()))
        m_timer.start();
}

void InteractiveSegmentationLogic::strokeStarted()
{
    BrushLogic::strokeStarted();
    // The seeds are about to change under the computation, so it is stopped at the start of the
    // stroke and not only at its end.
    if (m_tool)
        m_tool->abortComputation(false);
}

void InteractiveSegmentationLogic::strokeFinished()
{
    BrushLogic::strokeFinished();
    trigger();
}

void InteractiveSegmentationLogic::runClicked()
{
    // The click decides what happens now; a waiting automatic start could otherwise undo a stop.
    m_timer.stop();
    if (m_tool) {
        if (m_tool->isIdle())
            m_tool->startComputation();
        else
            m_tool->abortComputation(false);
        // Set for a start and a stop alike: from the first click on, deactivate() asks before it
        // lets go of the tool.
        m_pending = true;
    }
    RunState run = m_run;
    // Read back from the tool for an immediate display; the queued notifications refine it later.
    run.running = m_tool && !m_tool->isIdle();
    setRunState(run);
}

void InteractiveSegmentationLogic::setRunState(const RunState &state)
{
    // Stored before the signal, so listeners read the new state. Callers that change a few fields
    // start from a copy of m_run to keep the others.
    m_run = state;
    signalRunStateChanged.emitSignal();
}

void InteractiveSegmentationLogic::started()
{
    // Starts from a default state, not from a copy, so that no text or look of the previous run
    // remains.
    RunState run;
    run.look = RunState::Look::Running;
    run.running = true;
    setRunState(run);
}

void InteractiveSegmentationLogic::setProgress(int value, int max)
{
    RunState run = m_run;
    // This is the percent placeholder of Qt's progress bar: with a minimum of 0, value 30 of 120
    // is shown as 25%.
    run.format = QStringLiteral("%p%");
    run.maximum = max;
    run.value = value;
    setRunState(run);
}

void InteractiveSegmentationLogic::stopped(int reason)
{
    RunState run = m_run;
    run.running = false;
    if (reason == Seg::WatershedTool::Completed) {
        run.format = QStringLiteral("Completed");
        run.look = RunState::Look::Completed;
        // The last progress report may have had another maximum, so both numbers are set to show a
        // full bar.
        run.maximum = 100;
        run.value = 100;
        run.acceptable = true;
        // Leaving the tool now has a result to ask about, also when the computation was started
        // automatically.
        m_pending = true;
    } else {
        switch (reason) {
        case Seg::WatershedTool::NoBackgroundSeeds:
            run.format = QStringLiteral("Need background seeds");
            break;
        case Seg::WatershedTool::TooFewLabels:
            run.format = QStringLiteral("Need at least 2 labels");
            break;
        case Seg::WatershedTool::Aborted:
            // A stopped run gets no message, just the percentage again, which reads 0 with the
            // value set below.
            run.format = QStringLiteral("%p%");
            break;
        case Seg::WatershedTool::Failed:
            run.format = QStringLiteral("Unknown error?");
            break;
        default:
            // An unlisted reason keeps the text that was last shown.
            break;
        }
        run.look = RunState::Look::Warning;
        run.value = 0;
    }
    setRunState(run);
    display().update();
}

void InteractiveSegmentationLogic::acceptSegmentation()
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    // The offer is withdrawn before the result is written, so the page cannot offer the same
    // result again meanwhile.
    if (m_run.acceptable) {
        RunState run = m_run;
        run.acceptable = false;
        setRunState(run);
    }
    // The result is written into the frame it was computed for, and that frame is the one
    // marked and recorded.
    const int frame = m_tool ? m_tool->resultFrame() : -1;
    if (!layer || frame < 0 || !m_tool->applyResult())
        return;
    // Reached only when the tool wrote its result; a failed or missing one leaves timestamp, frame
    // flags and undo history as they were.
    layer->incrementDataTimestamp();
    layer->setHasData(uint64_t(frame), true, false);
    shared().undo.recordUndoLevel("Interactive Segmentation", {std::size_t(frame)});
}

void InteractiveSegmentationLogic::updateLabelSettings()
{
    if (!m_tool)
        return;
    double opacity = shared().labelMap.globalOpacity2D;
    if (display().number2DViews() > 0) {
        // The preview is never more opaque than the first slice view draws its overlay: a setting
        // of 0.8 with a blend factor of 0.5 gives 0.5.
        const ImageView2DAdapter view(display().view2D(0).view());
        opacity = std::min(opacity, view.blendFactor());
    }
    m_tool->setPreviewOpacity(opacity);
    if (const Project::PixelwiseLayer *layer = project() ? project()->pixelwise() : nullptr) {
        const auto &types = layer->types();
        const auto &locked = shared().labelMap.locked;
        // Locks are kept by list position, but the tool wants label values. With values 0, 5, 9
        // and locks {false, true}, only 5 is locked, since positions beyond the lock list count as
        // unlocked.
        for (std::size_t i = 0; i < types.size(); ++i)
            m_tool->setLocking(types[i].value, i < locked.size() && locked[i]);
    }
}

bool InteractiveSegmentationLogic::idle() const
{
    // Without a tool the answer is false, so "not idle" does not by itself mean that a computation
    // is running.
    return m_tool && m_tool->isIdle();
}

std::unique_ptr<SharedImageSet> InteractiveSegmentationLogic::selectedLabelMask() const
{
    const Project::PixelwiseLabelType *label = activeLabel();
    // No active label is an ordinary state and gives null silently, whereas a missing label map is
    // logged.
    if (!label)
        return nullptr;
    const SharedImageSet *labelMap = currentLabelMap();
    const SharedImage *frame = labelMap ? labelMap->get() : nullptr;
    if (!frame || !frame->mem()) {
        QVX_LOG_ERROR("", "Dataset does not have a labelmap");
        return nullptr;
    }
    const ImageDescriptor &d = frame->descriptor();
    auto mask = TypedImage<uint8_t>::zeros(
        ImageDescriptor(PixelType::UInt8, d.width, d.height, d.slices));
    const auto *in = static_cast<const uint8_t *>(frame->mem()->rawPointer());
    uint8_t *out = mask->pointer();
    // The mask has one channel but the label map may have several interleaved ones, and only the
    // first is compared: with 2 channels, voxel 3 is read at index 6.
    for (std::size_t i = 0; i < mask->elements(); ++i)
        out[i] = in[i * std::size_t(d.channels)] == label->value ? 1 : 0;
    // Takes over the frame's matrix and spacing, so that the mask covers the same place in the
    // world as the label map.
    auto image = std::make_shared<SharedImage>(std::move(mask), frame->matrix());
    image->setSpacing(d.spacing, d.isMetric);
    auto set = std::make_unique<SharedImageSet>(image);
    set->setModality(Modality::Label);
    return set;
}

Utils::Expected<void, Error>
InteractiveSegmentationLogic::applyImported(const SharedImageSet &loaded, const QString &path)
{
    const Project::PixelwiseLabelType *label = activeLabel();
    // With nothing to import into, the call ends without an error and without a change.
    if (!m_tool || !dataSet() || !label)
        return {};
    const uint64_t frame = focusedFrame();
    // Background seeds are handed to the tool, which can refuse them; the other labels are written
    // straight into the label map below.
    if (label->value == kBackground) {
        if (!m_tool->setBackgroundSeeds(loaded, nullptr))
            return makeError(Error::Code::InvalidInput,
                             "Could not load background seeds from " + path.toStdString()
                                 + ". LabelMap and DataSet might be incompatible.");
        shared().undo.recordUndoLevel("Import Background Seeds", {std::size_t(frame)});
        return {};
    }
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    SharedImageSet *labelMap = currentLabelMap();
    SharedImage *target = labelMap ? labelMap->get() : nullptr;
    const SharedImage *source = loaded.get();
    if (!layer || !target || !source || !std::as_const(*target).mem() || !source->mem())
        return {};
    const MemImage &current = *std::as_const(*target).mem();
    const MemImage &imported = *source->mem();
    // A map that does not fit voxel for voxel is refused, and the user told so.
    if (current.descriptor().pixelType != PixelType::UInt8
        || imported.descriptor().pixelType != PixelType::UInt8
        || current.elements() != imported.elements())
        return makeError(Error::Code::InvalidInput,
                         "Could not import the label map " + path.toStdString()
                             + ": its size or element type differs from the current label map.");
    // The label goes wherever the imported file is set, never over a locked label.
    const std::array<bool, 256> locked = shared().labelMap.lockedLabels();
    // Any non-zero element of the import sets the active label, whatever its value. Zeros leave
    // the map as it is, so an import adds and never erases. The lock test looks at the label now
    // in place: a voxel holding locked label 4 keeps it.
    const auto *in = static_cast<const uint8_t *>(imported.rawPointer());
    auto *out = static_cast<uint8_t *>(target->mem()->rawPointer());
    const long long n = (long long)current.elements();
    const uint8_t value = label->value;
    // One contiguous share of the elements per thread; every element is written by one only.
#pragma omp parallel for schedule(static) if (n >= kThreadedImportVoxels)
    for (long long i = 0; i < n; ++i)
        if (in[i] != 0 && !locked[out[i]])
            out[i] = value;
    // The elements were written through a raw pointer, so the image must be told before anything
    // draws or reads another copy of it.
    target->setDirtyMem();
    // Marked as strokes are, so that the import is saved and the frame marked.
    layer->incrementDataTimestamp();
    layer->refreshFlagsByHistogram(int(frame));
    shared().undo.recordUndoLevel("Import Selected Label", {std::size_t(frame)});
    display().update();
    return {};
}

}  // namespace Quarvex
