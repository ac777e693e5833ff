/*
 * Runs the propagation algorithm on working copies of the dataset and brings each finished frame
 * back into the live layer while the run goes on. The computing thread copies a written frame into
 * a queue guarded by a mutex; the GUI thread empties the queue, through queued calls during the
 * run and once directly at its end. Around this, the logic keeps a run state, enabled or not with
 * a tooltip, worked out again when the focus, the labels, the data type or the dataset changes.
 * The undo level for label maps is recorded after the queue has been emptied.
 */
#include "tools/propagation/LabelPropagationLogic.h"

#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/FrameInfoDataComponent.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QObject>

#include <algorithm>
#include <cstring>

namespace Quarvex {

using Algo = DataSetPropagationAlgorithm;

const ToolIdentity &LabelPropagationLogic::identity()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const ToolIdentity row{kTitle,
                                  "Propagate label maps in a temporal sequence",
                                  "annotation.html#label-propagation",
                                  "LabelPropagationAction.png",
                                  45,
                                  10,
                                  true,
                                  nullptr,
                                  {ToolLayers::LabelMapsOrAnnotations,
                                   ToolLayers::LabelMapsOrAnnotations, false, false,
                                   ToolImages::Several}};
    return row;
}

// The plain QObject is the receiver for calls queued from the computing thread. They run on the
// thread that created it, so this constructor has to run on the GUI thread; Qt drops calls still
// waiting when the object is destroyed.
LabelPropagationLogic::LabelPropagationLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_guiContext(std::make_unique<QObject>())
{
}

LabelPropagationLogic::~LabelPropagationLogic()
{
    for (const auto &connection : m_focusConnections)
        connection->disconnect();
}

void LabelPropagationLogic::configure(const Properties *p)
{
    Configurable::configure(p);
}

// run() also uses this to hand the current settings to the algorithm, so a parameter left out here
// would not reach it.
void LabelPropagationLogic::configuration(Properties *p) const
{
    Configurable::configuration(p);
}

std::vector<int> LabelPropagationLogic::offeredAlgorithms() const
{
    // The two choices that involve interpolation are offered just for projects of the pixelwise
    // segmentation type.
    if (project() && project()->settings().projectType.testFlag(ProjectType::PixelwiseSegmentation))
        return {Algo::ALGO_IMAGE, Algo::ALGO_INTERPOLATION, Algo::ALGO_BOTH};
    return {Algo::ALGO_IMAGE};
}

void LabelPropagationLogic::updateDataTypes()
{
    std::vector<DataType> types;
    if (project() && project()->pixelwise())
        types.push_back(DataType::LabelMap);
    if (project() && project()->geometricAnnotations())
        types.push_back(DataType::Annotations);
    m_dataTypes = types;
    // The current choice is kept while it is still offered. Otherwise the first entry is taken,
    // which is the label map when both kinds exist. With an empty list the old choice stays.
    if (!types.empty() && std::find(types.begin(), types.end(), m_dataType) == types.end())
        m_dataType = types.front();
    signalChoicesChanged.emitSignal();
}

void LabelPropagationLogic::setDataType(DataType type)
{
    // A type the project does not offer, or the one already set, changes nothing and sends no
    // signal.
    if (std::find(m_dataTypes.begin(), m_dataTypes.end(), type) == m_dataTypes.end()
        || type == m_dataType)
        return;
    m_dataType = type;
    signalChoicesChanged.emitSignal();
    updateRunState();
}

void LabelPropagationLogic::dataSetChanged()
{
    for (const auto &connection : m_focusConnections)
        connection->disconnect();
    m_focusConnections.clear();
    if (active() && dataSet() && dataSet()->image())
        m_focusConnections.push_back(dataSet()->image()->selection().signalSelectionChanged.connect(
            this, [this] { updateRunState(); }));
    updateRunState();
}

void LabelPropagationLogic::activate()
{
    // Comes before updateRunState(), whose answer depends on the data type settled here.
    updateDataTypes();
    m_focusConnections.push_back(
        shared().labelMap.changed.connect(this, [this] { updateRunState(); }));
    if (dataSet() && dataSet()->image())
        m_focusConnections.push_back(dataSet()->image()->selection().signalSelectionChanged.connect(
            this, [this] { updateRunState(); }));
    updateRunState();
}

void LabelPropagationLogic::deactivate()
{
    shared().frameMarker = nullptr;
    for (const auto &connection : m_focusConnections)
        connection->disconnect();
    m_focusConnections.clear();
}

bool LabelPropagationLogic::input(const ToolInput &in)
{
    // Label keys make sense for label maps only; with annotations, or for anything but a key
    // press, the input is declined.
    if (m_dataType != DataType::LabelMap || in.type != ToolInput::Type::KeyPress)
        return false;
    return shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                      in.autoRepeat);
}

bool LabelPropagationLogic::hasLabelsSelected() const
{
    const std::vector<uint64_t> &selected = shared().labelMap.active;
    // Label 0 alone does not count as a selection: an empty list and {0} give false, {3} and {0,
    // 3} give true.
    return selected.size() > 1 || (selected.size() == 1 && selected.front() != 0);
}

void LabelPropagationLogic::updateRunState()
{
    // The state is not followed while the tool is inactive; activate() works it out afresh.
    if (!active())
        return;
    RunState state;
    const bool labelMaps = m_dataType == DataType::LabelMap;
    bool hasLabels = false;
    bool framesInDirection = false;
    if (!dataSet() || !dataSet()->image()) {
        // Annotations without an image stop here. Label maps go on, because a missing label
        // selection is reported ahead of missing frames.
        if (!labelMaps) {
            state.toolTip = "No frames to propagate to.";
            if (!(state == m_runState)) {
                m_runState = state;
                signalRunStateChanged.emitSignal();
            }
            return;
        }
    } else {
        const int frames = dataSet()->image()->size();
        const int f = dataSet()->image()->selection().focus();
        if (labelMaps) {
            const DataSet::PixelwiseData *layer = dataSet()->pixelwise();
            // The focus is checked against the flags' size, as it can be negative or lie beyond
            // the list.
            hasLabels = layer && f >= 0 && std::size_t(f) < layer->hasData().size()
                        && layer->hasData()[std::size_t(f)];
        } else {
            const DataSet::GeometricAnnotationData *layer = dataSet()->geometricAnnotations();
            hasLabels = layer && f >= 0 && std::size_t(f) < layer->hasData().size()
                        && layer->hasData()[std::size_t(f)];
        }
        // With 5 frames and the focus on 4, forward has nothing left (4 < 4 is false) while
        // backward has. An unknown direction leaves the flag false.
        switch (propagationDir.value()) {
        case Algo::DIR_FORWARD:
            framesInDirection = f < frames - 1;
            break;
        case Algo::DIR_BACKWARD:
            framesInDirection = f != 0;
            break;
        case Algo::DIR_BOTH:
            framesInDirection = true;
            break;
        default:
            break;
        }
    }
    // One reason is shown at a time: the missing selection first, then missing frames in the
    // direction, then a focus frame without labels. The tooltip is empty when the run is possible.
    if (labelMaps && !hasLabelsSelected()) {
        state.toolTip = "No labels selected.";
    } else {
        state.enabled = hasLabels && framesInDirection;
        state.toolTip = !framesInDirection ? QString("No frames to propagate to.")
                        : hasLabels        ? QString()
                                           : QString("This frame does not have labels.");
    }
    // Listeners hear of real changes only, though this runs on each focus move, including those
    // made by applyPendingFrames() during a run.
    if (!(state == m_runState)) {
        m_runState = state;
        signalRunStateChanged.emitSignal();
    }
}

LabelPropagationLogic::Report LabelPropagationLogic::run(const Runner &runner)
{
    Report report;
    // The report is returned as constructed, without a message, when there is nothing to run on.
    if (!dataSet() || !dataSet()->image() || dataSet()->image()->empty())
        return report;
    SharedImageSet &image = *dataSet()->image();
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    DataSet::GeometricAnnotationData *annotationLayer = dataSet()->geometricAnnotations();
    const bool annotations = m_dataType == DataType::Annotations && annotationLayer;
    if (layer)
        layer->refreshFlagsByHistogram();

    std::vector<uint8_t> values;
    if (const Project::PixelwiseLayer *active = project() ? project()->pixelwise() : nullptr)
        for (const auto &type : active->types())
            values.push_back(type.value);
    // The locks are read once, so a change made during the run does not alter what was passed to
    // the algorithm.
    const std::array<bool, 256> locked = shared().labelMap.lockedLabels();

    // The run works on copies: the image's frames shared in a set of its own (whose focus the
    // algorithm moves), the label map or the annotations copied.
    m_algorithm.reset();
    m_workImage = image.clone(SharedImageSet::StructureOnly | SharedImageSet::WithoutComponents);
    // The frames are shared, not copied, so the set costs little memory; what it adds is a
    // selection separate from the dataset's.
    for (int i = 0; i < image.size(); ++i)
        m_workImage->add(image.getShared(i));
    m_workImage->selection().setFocus(image.selection().focus());
    m_workLabelMap.reset();
    m_workAnnotations.clear();
    if (annotations) {
        m_workAnnotations = annotationLayer->data();
        m_algorithm
            = std::make_unique<Algo>(*m_workImage, m_workAnnotations, annotationLayer->hasData());
    } else if (layer && layer->labelMap()) {
        // The algorithm writes into this full copy, and the live label map is changed by
        // applyPendingFrames() alone until the run is over.
        m_workLabelMap = layer->labelMap()->clone(SharedImageSet::FullCopy);
        std::vector<std::size_t> selected(shared().labelMap.active.begin(),
                                          shared().labelMap.active.end());
        m_algorithm = std::make_unique<Algo>(*m_workImage, *m_workLabelMap, std::move(selected),
                                             locked, values);
    } else {
        return report;
    }
    // The settings travel as properties: configuration() writes this object's values and the
    // algorithm reads them back.
    Properties settings;
    configuration(&settings);
    m_algorithm->configure(&settings);
    // Connected before the start, so that no written frame is missed. The handler is called on the
    // computing thread.
    m_algorithm->framePropagated.connect(this, [this](std::size_t f) { frameWritten(f); });

    // The runner must not return before the computation has ended, since the status and the frames
    // are read right after it. The progress object belongs to the runner, so the algorithm's
    // pointer to it is cleared again.
    runner([this](Progress &progress) {
        m_algorithm->setProgress(&progress);
        m_algorithm->compute();
        m_algorithm->setProgress(nullptr);
    });
    // Queued calls may still be waiting in the event loop, so the rest is applied here, before the
    // undo level is recorded. Those calls later find an empty queue. The focus is set afterwards
    // because applying a frame moves it.
    applyPendingFrames();
    image.selection().setFocus(m_workImage->selection().focus());

    const int status = m_algorithm->status();
    switch (status) {
    case Algorithm::Success:
        break;
    case Algo::Cancelled:
        report = {Report::Kind::Information, "Propagation interrupted"};
        break;
    case Algo::NothingPropagated: {
        const auto *info = layer && layer->labelMap()
                               ? layer->labelMap()->components().get<FrameInfoDataComponent>()
                               : nullptr;
        // If an earlier run already filled the focus frame, an empty result is not reported as an
        // error. The focus is raised to at least 0 before the cast, as a negative value would
        // become a huge index.
        const bool propagatedBefore
            = info
              && info->hasTypeAtFrame(uint64_t(std::max(0, image.selection().focus())),
                                      FrameInfoDataComponent::Propagated);
        if (!propagatedBefore)
            report = {Report::Kind::Error,
                      "This propagation is not possible. You are maybe missing the selected "
                      "labels in the focus frame, or in the frames in the chosen direction in the "
                      "case of interpolation."};
        break;
    }
    default:
        report = {Report::Kind::Error, "Error while propagating labels"};
        break;
    }

    // The frames are taken whatever the status is, so those finished before a cancel stay in the
    // label map and can be undone. One undo level covers the whole run.
    const std::vector<std::size_t> &frames = m_algorithm->propagatedFrames();
    if (layer && !annotations) {
        for (std::size_t f : frames)
            layer->setHasData(f, true, true);
        if (!frames.empty())
            shared().undo.recordUndoLevel(kUndoName, frames);
    }
    m_workLabelMap.reset();
    m_workAnnotations.clear();
    display().update();
    updateRunState();
    return report;
}

void LabelPropagationLogic::frameWritten(std::size_t frame)
{
    // On the computing thread: hand a copy of the frame to the GUI thread.
    PendingFrame pending;
    pending.frame = frame;
    // Whether the work label map exists tells the two kinds of run apart. The frame is cloned so
    // that the GUI thread reads a copy while the algorithm carries on with its own memory.
    if (m_workLabelMap)
        pending.labels = m_workLabelMap->mem(int(frame))->clone();
    else if (frame < m_workAnnotations.size())
        pending.annotations = m_workAnnotations[frame];
    {
        // The lock covers just the push; cloning was done before it, so the GUI thread is not held
        // up.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.push_back(std::move(pending));
    }
    // Each frame queues a call, but one call takes all that is waiting: after three quick frames
    // the first call applies three and the other two return at once.
    QMetaObject::invokeMethod(
        m_guiContext.get(), [this] { applyPendingFrames(); }, Qt::QueuedConnection);
}

void LabelPropagationLogic::applyPendingFrames()
{
    std::vector<PendingFrame> pending;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Swapping empties the shared list in one short step, so the computing thread can add
        // frames while these are being copied.
        pending.swap(m_pending);
    }
    if (pending.empty() || !dataSet())
        return;
    // The layers are looked up anew on each call rather than remembered from run(), and the frame
    // index is checked against them below.
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    DataSet::GeometricAnnotationData *annotationLayer = dataSet()->geometricAnnotations();
    for (PendingFrame &p : pending) {
        if (p.labels && layer && layer->labelMap() && int(p.frame) < layer->labelMap()->size()) {
            SharedImage &target = *layer->labelMap()->get(int(p.frame));
            MemImage &mem = *target.mem();
            // A frame of another size is left out, and so is one with identical bytes, which
            // spares it the dirty mark and the new timestamp.
            if (mem.byteSize() == p.labels->byteSize()
                && std::memcmp(mem.rawPointer(), p.labels->rawPointer(), mem.byteSize()) != 0) {
                std::memcpy(mem.rawPointer(), p.labels->rawPointer(), mem.byteSize());
                target.setDirtyMem();
                layer->setHasData(p.frame, true, false);
                layer->incrementDataTimestamp();
            }
        } else if (!p.labels && annotationLayer && p.frame < annotationLayer->data().size()) {
            // Removing from the back keeps the remaining indices valid: with three annotations, 2,
            // 1 and 0 go in turn. The copies are then added, so the frame's annotations are
            // replaced, not merged.
            for (std::size_t i = annotationLayer->data()[p.frame].size(); i > 0; --i)
                annotationLayer->remove(p.frame, i - 1);
            for (const GeometricAnnotation &a : p.annotations)
                annotationLayer->add(p.frame, a);
        }
        // The dataset's focus follows the run, moving to each frame taken from the queue even if
        // its pixels did not change.
        if (dataSet()->image())
            dataSet()->image()->selection().setFocus(int(p.frame));
    }
    display().update();
}

}  // namespace Quarvex
