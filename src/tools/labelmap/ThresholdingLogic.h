#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/FrameRange.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <limits>
#include <memory>

namespace Quarvex {

namespace Seg {
class ThresholdTool;
}

/// The "Thresholding" tool without its page: the active label goes wherever the image intensity
/// lies in [low, high], over a range of frames, never over locked labels; the range is
/// previewed on the views while the tool is active. The scale of the range follows the shown
/// frame's intensities with a margin of 2 % on each side; a range that no longer fits becomes
/// the middle half of the scale. GUI thread only.
class ThresholdingLogic : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// How the thresholding tool's label list answers keys (visibility, locks, selection).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, false, false};

    explicit ThresholdingLogic(const ToolContext &context);
    ~ThresholdingLogic() override;

    /// The range in real intensities; the page's fields and sliders show it. Setting one end
    /// past the other drags the other along; values are kept within the scale and to two
    /// decimals. Both hold the largest double until the first activation.
    Parameter<double> low{"low", std::numeric_limits<double>::max(), nullptr};
    Parameter<double> high{"high", std::numeric_limits<double>::max(), nullptr};
    /// The frames "Apply" covers.
    FrameRange &frames() { return m_frames; }

    void init() override;
    void activate() override;
    void deactivate() override;
    bool input(const ToolInput &in) override;

    /// Both ends at once (kept within the scale, two decimals); the tool previews the range.
    void setRange(double lowValue, double highValue);
    /// The scale from the shown frame's intensities, with 2 % margins.
    void recomputeBounds();
    /// The locks and the active label to the threshold tool, and a repaint.
    void refresh();
    /// Thresholds the chosen frames into the active label and records one undo level.
    void apply();

    double lowerBound() const { return m_lower; }
    double upperBound() const { return m_upper; }
    /// Slider position (0 to 100) of an intensity on the scale, and back.
    int position(double value) const;
    double valueAt(int position) const;
    Seg::ThresholdTool *thresholdTool() const { return m_tool.get(); }

    /// The scale or the frame count changed (the page sets its fields' ranges and shows the
    /// frame chooser only for more than one frame).
    Signal<> signalScaleChanged;

private:
    void follow(bool lowMoved);

    double m_lower = std::numeric_limits<double>::max();
    double m_upper = std::numeric_limits<double>::max();
    bool m_setting = false;
    FrameRange m_frames{FrameRange::ThisFrame | FrameRange::PreviousFrames | FrameRange::NextFrames
                        | FrameRange::ExplicitRange | FrameRange::AllFrames};
    std::unique_ptr<Seg::ThresholdTool> m_tool;
    std::shared_ptr<SignalConnection> m_selectionConnection;
};

}  // namespace Quarvex
