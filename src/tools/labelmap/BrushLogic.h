#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/BrushInput.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

namespace Seg {
class Brush;
}

/// The "Brush" tool without its page: paints the active label of the shared label-map settings
/// into the current layer's label map with the shared painter, through strokes of the platform
/// brush on the slice views. Locked labels are preserved, every stroke ends with the layer's
/// bookkeeping and one undo level (while the application setting asks for it), X held paints
/// without adaptiveness, Space switches the brush off and on, the brush keys and wheel change the
/// shared brush and the number keys pick labels. GUI thread only.
class BrushLogic : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// The brush settings the brush tool offers: all of them.
    static constexpr int kControls = 63;
    /// How the brush tool's label list answers keys (visibility, locks, single selection).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, false, false};

    explicit BrushLogic(const ToolContext &context);
    ~BrushLogic() override;

    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    bool input(const ToolInput &in) override;

    /// Brings painter and brush up to date: the brush settings, and the label and locks.
    void updatePainter(bool settings, bool labels);
    /// The label painted now: the shared active label, or the substitute of the background entry.
    const Project::PixelwiseLabelType *activeLabel() const;
    /// A substitute shown and painted in place of the layer's background entry (interactive
    /// segmentation's "Background" seeds); null for none. Not owned; must outlive the logic.
    void setBlankOverride(const Project::PixelwiseLabelType *label) { m_blankOverride = label; }
    const Project::PixelwiseLabelType *blankOverride() const { return m_blankOverride; }

    Seg::Brush *brush() const { return m_brush.get(); }
    /// Whether the platform brush paints (Space switches it).
    bool brushEnabled() const;
    /// Radius range of the loaded image, in mm (0 to 100 without one).
    std::pair<double, double> radiusRange() const { return m_radiusRange; }

    /// The brush was switched on or off (Space, activation); the page follows.
    Signal<bool> signalBrushEnabled;
    /// A dataset with an image arrived (the page fits its size controls to the image).
    Signal<> signalImageChanged;

protected:
    /// A tool that paints as the brush does, with a row of its own.
    BrushLogic(const ToolContext &context, const ToolIdentity &row);
    /// Stroke notifications of the platform brush; subclasses extend them.
    virtual void strokeStarted();
    virtual void labelMapChanged(bool wroteLabel);
    virtual void strokeFinished();
    /// The brush settings offered by this tool (keys and wheel act only on those).
    virtual Flags<BrushInput::Control> controls() const;

private:
    std::unique_ptr<Seg::Brush> m_brush;
    const Project::PixelwiseLabelType *m_blankOverride = nullptr;
    bool m_suppressAdaptiveness = false;
    std::pair<double, double> m_radiusRange{0.0, 100.0};
};

}  // namespace Quarvex
