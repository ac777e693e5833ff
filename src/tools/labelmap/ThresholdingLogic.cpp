/*
 * Keeps an intensity range in step with the shown frame, previews it through the platform's
 * threshold tool and writes the active label over the chosen frames. init() creates that tool and
 * comes before activate(), which sets the scale, the target and the preview. Edits of either end
 * pass through follow() to setRange(), and label changes go to refresh(). apply() does the
 * labelling and closes with one undo level.
 */
#include "tools/labelmap/ThresholdingLogic.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/ThresholdTool.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

/// As the page's fields show it: two decimals.
double twoDecimals(double value)
{
    // 12.3456 becomes 12.35. Very large values pass unchanged: the initial largest double would
    // overflow to infinity when multiplied by 100.
    return std::abs(value) < 1e15 ? std::round(value * 100.0) / 100.0 : value;
}

}  // namespace

const ToolIdentity &ThresholdingLogic::identity()
{
    static const ToolIdentity row{"Thresholding",
                                  "Define a label by thresholding the image",
                                  "annotation.html#threshold",
                                  "ThresholdingAction.png",
                                  55,
                                  12,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

ThresholdingLogic::ThresholdingLogic(const ToolContext &context)
    : LabelMapToolLogic(context, identity())
{
    low.signalValueChanged.connect(this, [this] { follow(true); });
    high.signalValueChanged.connect(this, [this] { follow(false); });
}

ThresholdingLogic::~ThresholdingLogic()
{
    if (m_selectionConnection)
        m_selectionConnection->disconnect();
}

void ThresholdingLogic::init()
{
    m_tool = std::make_unique<Seg::ThresholdTool>(display());
    shared().labelMap.changed.connect(this, [this] { refresh(); });
}

void ThresholdingLogic::follow(bool lowMoved)
{
    // setRange() assigns both parameters, and each assignment can signal back into this method.
    // Without the guard the first one would be matched against the other end's old value.
    if (m_setting)
        return;
    // One end set by the user: the other follows, and the range goes to the preview.
    if (lowMoved)
        setRange(low, std::max(high.value(), low.value()));
    else
        setRange(std::min(low.value(), high.value()), high);
}

void ThresholdingLogic::setRange(double lowValue, double highValue)
{
    const auto fit = [this](double v) {
        // std::clamp requires the lower bound not to exceed the upper one, hence the test before
        // it.
        return m_lower <= m_upper ? twoDecimals(std::clamp(v, m_lower, m_upper)) : v;
    };
    m_setting = true;
    low = fit(lowValue);
    high = fit(highValue);
    m_setting = false;
    // Sent once, after both ends are stored, so the preview gets the clamped and rounded pair.
    if (m_tool)
        m_tool->setRangeOriginal(low, high);
}

int ThresholdingLogic::position(double value) const
{
    const double r = m_upper - m_lower;
    // A constant frame has no scale: the sliders stay at its ends.
    return r > 0.0 ? int(std::lround((value - m_lower) / r * 100.0)) : (value > m_lower ? 100 : 0);
}

double ThresholdingLogic::valueAt(int position) const
{
    // On a scale from -2 to 102, position 25 gives -2 + 0.25 * 104 = 24.
    return m_lower + position / 100.0 * (m_upper - m_lower);
}

void ThresholdingLogic::activate()
{
    recomputeBounds();
    if (dataSet() && dataSet()->image()) {
        // Drops the link of an earlier activation, so that one selection change does not recompute
        // the bounds twice.
        if (m_selectionConnection)
            m_selectionConnection->disconnect();
        m_selectionConnection = dataSet()->image()->selection().signalSelectionChanged.connect(
            this, [this] { recomputeBounds(); });
        m_frames.setSize(dataSet()->image()->size());
        signalScaleChanged.emitSignal();
    }
    if (m_tool && dataSet()) {
        m_tool->setTargetLabelMap(dataSet()->image(), currentLabelMap());
        m_tool->enable();
    }
    refresh();
}

void ThresholdingLogic::deactivate()
{
    if (m_selectionConnection) {
        m_selectionConnection->disconnect();
        m_selectionConnection.reset();
    }
    if (m_tool) {
        m_tool->setTargetLabelMap(nullptr, nullptr);
        m_tool->disable();
    }
    display().update();
}

bool ThresholdingLogic::input(const ToolInput &in)
{
    if (in.type != ToolInput::Type::KeyPress)
        return false;
    return shared().labelMap.labelKey(kLabelKeys, in.nativeScanCode, in.keyboardModifiers,
                                      in.autoRepeat);
}

void ThresholdingLogic::recomputeBounds()
{
    if (!dataSet() || !dataSet()->image())
        return;
    SharedImageSet &image = *dataSet()->image();
    auto *histogram = image.components().getOrCreate<HistogramDataComponent>(&image);
    const auto [minimum, maximum] = histogram->minmaxOriginal(image.selection().focus());
    // Intensities from 0 to 1000 give a margin of 20 and a scale from -20 to 1020.
    const double d = 0.02 * (maximum - minimum);
    // Read before the signal below, so that a receiver adjusting low or high does not affect the
    // test that follows.
    const double lowBefore = low, highBefore = high;
    m_lower = minimum - d;
    m_upper = maximum + d;
    signalScaleChanged.emitSignal();
    // One end outside is enough to replace both: on a scale from -20 to 1020 the new range is 240
    // to 760. The initial largest doubles take this path on the first activation.
    if (m_lower > lowBefore || highBefore > m_upper)
        setRange(m_lower + 0.25 * (m_upper - m_lower), m_lower + 0.75 * (m_upper - m_lower));
    else
        setRange(lowBefore, highBefore);
}

void ThresholdingLogic::refresh()
{
    const AnnotationActionSharedState::LabelMapSettings &labels = shared().labelMap;
    if (project() && project()->pixelwise() && m_tool) {
        const auto &types = project()->pixelwise()->types();
        // Locks are stored by position in the label list, whereas the tool wants the label's
        // value; the loop stops at the shorter list.
        for (std::size_t i = 0; i < labels.locked.size() && i < types.size(); ++i)
            m_tool->setPreserveLabel(types[i].value, labels.locked[i]);
        // With no active label, or an index past the list, the tool keeps the label and colour it
        // had.
        if (!labels.active.empty() && labels.active.front() < types.size()) {
            const auto &label = types[std::size_t(labels.active.front())];
            m_tool->setActiveLabel(label.value);
            m_tool->setPreviewColor(label.color);
        }
        m_tool->setRangeOriginal(m_tool->low(), m_tool->high());
    }
    display().update();
}

void ThresholdingLogic::apply()
{
    if (!dataSet() || !m_tool)
        return;
    const auto [first, last] = m_frames.range(int(focusedFrame()));
    const Project::PixelwiseLabelType *label = shared().labelMap.activeLabel();
    if (!label)
        return;
    m_tool->setActiveLabel(label->value);
    DataSet::PixelwiseData *layer = dataSet()->pixelwise();
    std::vector<std::size_t> frames;
    // The last frame is included: a range from 2 to 4 thresholds three frames.
    for (int f = first; f <= last; ++f) {
        frames.push_back(std::size_t(f));
        m_tool->apply(f);
        if (layer)
            layer->refreshFlagsByHistogram(f);
    }
    if (layer)
        layer->incrementDataTimestamp();
    display().update();
    // Recorded after the loop with all the frames, so a single undo takes back the whole run.
    shared().undo.recordUndoLevel("Threshold label " + label->name.toStdString(), frames);
}

}  // namespace Quarvex
