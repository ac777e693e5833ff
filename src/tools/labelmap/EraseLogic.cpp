/*
 * Removes labels in three ways: a brush that paints label 0, a lasso whose selection is cut from
 * the focused frame, and commands that clear one label or all of them over a range of frames.
 * input passes mouse events to the brush and the lasso and turns keys into switches or clear
 * commands, and each way ends by recording an undo level. The switches eraserOn and scissorsOn
 * exclude each other. The painter, brush settings and label state are shared with code outside
 * this class, so the painter is set up again on activation, and changes are followed only while
 * the tool is active.
 */
#include "tools/labelmap/EraseLogic.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/BrushInput.h"
#include "tools/framework/BrushRadius.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/FreeformSelector.h>

namespace Quarvex {

const ToolIdentity &EraseLogic::identity()
{
    static const ToolIdentity row{"Erase",
                                  "Clear the label map with various options",
                                  "annotation.html#erase",
                                  "EraserAction.png",
                                  21,
                                  5,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

EraseLogic::EraseLogic(const ToolContext &context)
    : LabelMapToolLogic(context, identity())
{
    // Turning one switch on turns the other off, whose own handler then disables its tool. The
    // chain ends there, because a handler that finds its switch off doesn't touch the other one.
    // The brush and the selector are null until init has run, hence the checks.
    eraserOn.signalValueChanged.connect(this, [this] {
        if (eraserOn)
            scissorsOn = false;
        if (m_brush) {
            if (eraserOn)
                m_brush->enable();
            else
                m_brush->disable();
        }
    });
    scissorsOn.signalValueChanged.connect(this, [this] {
        if (scissorsOn)
            eraserOn = false;
        if (m_selector) {
            if (scissorsOn)
                m_selector->enable();
            else
                m_selector->disable();
        }
    });
}

EraseLogic::~EraseLogic() = default;

void EraseLogic::configure(const Properties *p)
{
    // Covers the clear options and the frame range; the eraser and scissors switches aren't
    // stored.
    m_settings.configure(p);
    m_frames.configure(p);
}

void EraseLogic::configuration(Properties *p) const
{
    m_settings.configuration(p);
    m_frames.configuration(p);
}

void EraseLogic::init()
{
    m_brush = std::make_unique<Seg::Brush>(shared().painter, display());
    // Mouse events reach the brush through input, so it mustn't also take them from the views. The
    // same holds for the selector below.
    m_brush->setTakesViewInput(false);
    m_brush->setShowIsolinePreview(false);
    m_brush->setShowCirclePreview(true);
    m_brush->setPreviewColor(0.8, 0.8, 0.8, 1.0);
    // The label map is hidden in 3D for the length of a stroke; the handler for the finished
    // stroke shows it again.
    m_brush->signalStrokeStarted.connect(this, [this] { showLabelMapIn3D(false); });
    m_brush->signalLabelMapChanged.connect(this, [this](bool) {
        DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
        if (layer)
            LabelMapEditing::noteStrokeChange(*layer, focusedFrame(), false);
    });
    // Recorded once at the end of the stroke, so one undo takes back the whole stroke and not a
    // single dab.
    m_brush->signalStrokeFinished.connect(this, [this] {
        showLabelMapIn3D(true);
        if (dataSet())
            shared().undo.recordUndoLevel("Erase", {std::size_t(focusedFrame())});
    });
    m_selector = std::make_unique<Seg::FreeformSelector>(display());
    m_selector->setTakesViewInput(false);
    m_selector->signalSelectionFinished.connect(this, [this] { lassoCut(); });
    // Checks active() because the painter is shared: an inactive eraser would otherwise set label
    // 0 for whichever tool is in use.
    shared().labelMap.changed.connect(this, [this] {
        if (active())
            updatePainter(false, true);
    });
    shared().brush.changed.connect(this, [this](bool only2DChanged) {
        if (!active())
            return;
        if (only2DChanged)
            alignViewsMaybe();
        updatePainter(true, false);
    });
}

void EraseLogic::dataSetChanged()
{
    // Without an image the previous radius range and frame count stay in place, but the signal is
    // still sent so that the page can react.
    if (dataSet() && dataSet()->image() && dataSet()->image()->get()) {
        m_radiusRange = ToolUtils::brushRadiusRange(*dataSet()->image()->get());
        m_frames.setSize(dataSet()->image()->size());
    }
    signalDataSetShown.emitSignal();
    display().update();
}

bool EraseLogic::hasRegionOfInterest() const
{
    if (!dataSet())
        return false;
    // Both corners at zero mean that no region is set. An upper corner of (63, 63, 0) with a lower
    // one at zero already counts as a region, since one coordinate differs from zero.
    const DataDescriptor &d = dataSet()->descriptor();
    return !d.roiLower().isZero() || !d.roiUpper().isZero();
}

void EraseLogic::activate()
{
    if (m_selector)
        m_selector->setImageToBeSelected(dataSet() ? dataSet()->image() : nullptr);
    // Sets both parts, since the shared painter may still hold another label or radius.
    updatePainter(true, true);
    alignViewsMaybe();
    // Neither the eraser nor the scissors is switched on here: the user picks one with its
    // button (or E, U), so choosing the tool never changes the label map by a stray drag.
}

void EraseLogic::deactivate()
{
    // Takes the image away from the selector, the counterpart to activate. Switching both off
    // below also disables the brush and the selector through their handlers.
    if (m_selector)
        m_selector->setImageToBeSelected(nullptr);
    eraserOn = false;
    scissorsOn = false;
}

// `settings` refreshes radius, adaptiveness and 2D painting, `labels` the painted label and the
// locks. Callers pass true only for what has changed.
void EraseLogic::updatePainter(bool settings, bool labels)
{
    Seg::LabelPainter &painter = shared().painter;
    if (settings) {
        painter.setRadiusMM(shared().brush.radius);
        painter.setAdaptiveness(0.0);
        if (m_brush)
            m_brush->setPaintIn2D(shared().brush.only2D);
    }
    if (labels) {
        // Erasing is painting with label 0. The locked labels are applied along with it, so that
        // the painter knows which ones to leave alone.
        painter.setLabel(0);
        LabelMapEditing::applyLockedLabels(painter, shared().labelMap);
    }
    display().update();
}

void EraseLogic::lassoCut()
{
    if (!dataSet() || !m_selector || !m_selector->selectedVolume())
        return;
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    SharedImageSet *labelMap = layer ? layer->labelMap() : nullptr;
    SharedImage *labels = labelMap ? labelMap->get() : nullptr;
    const SharedImage *selection = m_selector->selectedVolume()->get();
    // Stays empty when there are no labels or no selection to work with, or when the cut itself
    // returns no value. Otherwise it tells whether the frame still has labels.
    std::optional<bool> remain;
    if (labels && selection)
        remain = LabelMapEditing::cutOutsideSelection(*labels, *selection,
                                                      shared().labelMap.lockedLabels());
    // Comes before the check, so the selection is used up even when nothing was cut and the next
    // lasso starts afresh.
    m_selector->clearSelectedVolume();
    if (!remain)
        return;
    const uint64_t frame = focusedFrame();
    // The data flag follows the result of the cut, so a frame that lost its last label is no
    // longer marked as having data.
    layer->setHasData(frame, *remain, false);
    layer->incrementDataTimestamp();
    shared().undo.recordUndoLevel("Lasso Cut", {std::size_t(frame)});
    display().update();
}

void EraseLogic::clearLabels(bool onlyActive)
{
    if (!dataSet())
        return;
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    if (!layer)
        return;
    const Project::PixelwiseLabelType *label = shared().labelMap.activeLabel();
    // The active label is needed only when clearing that one label; clearing all works without it.
    // The uses of `label` below depend on this check.
    if (onlyActive && !label)
        return;
    // Left empty unless clearing is limited to the region; the six values are the lower corner
    // followed by the upper one.
    std::optional<std::array<int, 6>> roi;
    const DataDescriptor &d = dataSet()->descriptor();
    if (m_settings.clearROI)
        roi = std::array<int, 6>{d.roiLower().x(), d.roiLower().y(), d.roiLower().z(),
                                 d.roiUpper().x(), d.roiUpper().y(), d.roiUpper().z()};
    // The focused frame is passed in because the chosen range can depend on it. The undo level
    // below gets the frames that clearLabels returned, not the whole range.
    const auto [first, last] = m_frames.range(int(focusedFrame()));
    const std::vector<std::size_t> cleared = LabelMapEditing::clearLabels(
        *layer, first, last, onlyActive ? std::optional<uint8_t>(label->value) : std::nullopt,
        shared().labelMap.lockedLabels(), roi);
    shared().undo.recordUndoLevel(
        onlyActive ? "Clear Label " + label->name.toStdString() : "Clear All Labels", cleared);
    display().update();
}

bool EraseLogic::input(const ToolInput &in)
{
    if (in.isMouse()) {
        // The brush's result is stored first so that both tools see the event. Joining the two
        // calls directly with || would keep events from the second tool whenever the first one
        // used them.
        const bool erased = m_brush && BrushInput::mouse(*m_brush, in);
        return (m_selector && BrushInput::mouse(*m_selector, in)) || erased;
    }
    // Shared brush controls come first and label keys next, so the letters below act only when
    // neither has used the event.
    if (BrushInput::input(
            in, {shared().brush, Flags<BrushInput::Control>::fromInt(kControls), m_radiusRange}))
        return true;
    if (!in.isKeyPress())
        return false;
    if (shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                   in.autoRepeat))
        return true;
    switch (in.key) {
    case Qt::Key_E:
        // Holding the key down sends repeats, which would flip the switch back and forth. They are
        // ignored but still reported as used, so they don't reach other handlers. The other keys
        // work alike.
        if (!in.autoRepeat)
            eraserOn = !eraserOn;
        return true;
    case Qt::Key_U:
        if (!in.autoRepeat)
            scissorsOn = !scissorsOn;
        return true;
    case Qt::Key_T:
        if (!in.autoRepeat)
            clearLabels(true);
        return true;
    case Qt::Key_A:
        if (!in.autoRepeat)
            clearLabels(false);
        return true;
    default:
        return false;
    }
}

}  // namespace Quarvex
