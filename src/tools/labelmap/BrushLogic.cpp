/*
 * Feeds the shared brush and label settings to the painter and passes view input on to the brush.
 * The brush is created in init(), so the other methods check for it before use. Changes of the
 * shared settings are ignored while the tool is inactive, and activate() makes up for that by
 * applying everything. A stroke is followed through three signals: the 3D label map is hidden at
 * its start, the layer is told of changes, and at the end undo is recorded and the 3D label map
 * returns.
 */
#include "tools/labelmap/BrushLogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "tools/framework/BrushRadius.h"
#include "tools/labelmap/LabelMapEditing.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/Brush.h>

namespace Quarvex {

const ToolIdentity &BrushLogic::identity()
{
    static const ToolIdentity row{"Brush",
                                  "Paint structures with a smart brush ",
                                  "annotation.html#brush",
                                  "BrushAction.png",
                                  20,
                                  4,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

BrushLogic::BrushLogic(const ToolContext &context)
    : BrushLogic(context, identity())
{
}

BrushLogic::BrushLogic(const ToolContext &context, const ToolIdentity &row)
    : LabelMapToolLogic(context, row)
{
}

BrushLogic::~BrushLogic() = default;

void BrushLogic::init()
{
    m_brush = std::make_unique<Seg::Brush>(shared().painter, display());
    // Mouse events reach the brush through input() instead.
    m_brush->setTakesViewInput(false);
    m_brush->setShowIsolinePreview(true);
    m_brush->setShowCirclePreview(false);
    m_brush->signalStrokeStarted.connect(this, [this] { strokeStarted(); });
    m_brush->signalLabelMapChanged.connect(this, [this](bool wrote) { labelMapChanged(wrote); });
    m_brush->signalStrokeFinished.connect(this, [this] { strokeFinished(); });
    // Views are realigned only when the 2D setting is what changed; the painter gets the settings
    // in either case.
    shared().brush.changed.connect(this, [this](bool only2DChanged) {
        if (!active())
            return;
        if (only2DChanged)
            alignViewsMaybe();
        updatePainter(true, false);
    });
    shared().labelMap.changed.connect(this, [this] {
        if (active())
            updatePainter(false, true);
    });
}

void BrushLogic::dataSetChanged()
{
    // Without a loaded image the last radius range stays in place.
    if (!dataSet() || !dataSet()->image() || !dataSet()->image()->get())
        return;
    m_radiusRange = ToolUtils::brushRadiusRange(*dataSet()->image()->get());
    signalImageChanged.emitSignal();
}

void BrushLogic::activate()
{
    if (m_brush) {
        m_brush->enable();
        signalBrushEnabled.emitSignal(true);
    }
    // Both parts are applied, as either may have changed while the tool was inactive.
    updatePainter(true, true);
    alignViewsMaybe();
}

void BrushLogic::deactivate()
{
    if (m_brush)
        m_brush->disable();
}

bool BrushLogic::brushEnabled() const
{
    return m_brush && m_brush->isEnabled();
}

const Project::PixelwiseLabelType *BrushLogic::activeLabel() const
{
    return shared().labelMap.activeLabel(m_blankOverride);
}

Flags<BrushInput::Control> BrushLogic::controls() const
{
    return Flags<BrushInput::Control>::fromInt(kControls);
}

void BrushLogic::updatePainter(bool settings, bool labels)
{
    Seg::LabelPainter &painter = shared().painter;
    if (settings) {
        LabelMapEditing::applyBrushSettings(painter, shared().brush, m_suppressAdaptiveness);
        if (m_brush) {
            m_brush->setLinkViews(shared().brush.linkViews);
            m_brush->setPaintIn2D(shared().brush.only2D);
        }
    }
    if (labels) {
        // Without an active label the painter keeps the label it had.
        if (const Project::PixelwiseLabelType *label = activeLabel()) {
            painter.setLabel(label->value);
            if (m_brush) {
                // Label 0 is previewed in opaque mid-grey instead of its own colour.
                if (label->value == 0)
                    m_brush->setPreviewColor(0.5, 0.5, 0.5, 1.0);
                else
                    m_brush->setPreviewColor(label->color[0], label->color[1], label->color[2],
                                             label->color[3]);
            }
        }
        // Stays empty without an override, so that an override with value 0 can be told from none.
        std::optional<uint8_t> override;
        if (m_blankOverride)
            override = m_blankOverride->value;
        LabelMapEditing::applyLockedLabels(painter, shared().labelMap, override);
    }
    // Refreshed last, so the preview reflects the settings and label just applied.
    if (m_brush)
        m_brush->updateIsolinePreview();
}

bool BrushLogic::input(const ToolInput &in)
{
    // Mouse input ends here and never reaches the key handling; without a brush it counts as not
    // taken.
    if (in.isMouse())
        return m_brush && BrushInput::mouse(*m_brush, in);
    BrushInput::Tool tool{shared().brush, controls(), m_radiusRange};
    // Pressing and releasing the key both reapply the settings, so adaptiveness is suppressed only
    // while it is held.
    tool.holdX = [this](bool held) {
        m_suppressAdaptiveness = held;
        updatePainter(true, false);
    };
    tool.space = [this] {
        if (!m_brush)
            return false;
        // Read before the switch, since isEnabled() would give the new state afterwards.
        const bool enable = !m_brush->isEnabled();
        if (enable)
            m_brush->enable();
        else
            m_brush->disable();
        signalBrushEnabled.emitSignal(enable);
        display().update();
        return true;
    };
    tool.spaceTakesAll = true;
    if (BrushInput::input(in, tool))
        return true;
    // Label keys get only the presses that the brush keys left.
    return in.isKeyPress()
           && shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                         in.autoRepeat);
}

void BrushLogic::strokeStarted()
{
    showLabelMapIn3D(false);
}

void BrushLogic::labelMapChanged(bool wroteLabel)
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (layer)
        LabelMapEditing::noteStrokeChange(*layer, focusedFrame(), wroteLabel);
}

void BrushLogic::strokeFinished()
{
    // Undo depends on a user setting, but the 3D label map is shown again regardless, as
    // strokeStarted hid it.
    if (dataSet() && VindraSettings().recordUndoPaintBrush.value())
        shared().undo.recordUndoLevel(LabelMapEditing::paintUndoName(activeLabel()),
                                      {std::size_t(focusedFrame())});
    showLabelMapIn3D(true);
}

}  // namespace Quarvex
