#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/FrameRange.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

namespace Seg {
class Brush;
class FreeformSelector;
}  // namespace Seg

/// The erase tool's settings, kept in its block of the panel's settings.
class EraseSettings : public Configurable
{
public:
    /// "Clear only within Region of Interest".
    Parameter<bool> clearROI{"clearROI", false, this};
};

/// The "Erase" tool without its page: the eraser (the platform brush painting 0, never over
/// locked labels), the 3D scissors (a lasso extruded through the volume keeps the labels inside
/// it and the locked ones, and clears the rest of the frame) and the clearing of the active label
/// or of all unlocked labels over a range of frames, optionally only inside the region of
/// interest. Starting the tool switches neither the eraser nor the scissors on: the user does,
/// with their buttons or keys. Every change leaves one undo level. GUI thread only.
class EraseLogic : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// The brush settings the eraser offers: the size and the 2D eraser.
    static constexpr int kControls = 33;
    /// How the erase tool's label list answers keys (visibility, locks, selection, no
    /// background).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, true, false};

    explicit EraseLogic(const ToolContext &context);
    ~EraseLogic() override;

    EraseSettings &settings() { return m_settings; }
    /// The frames the clear operations cover, stored as "frameSelection".
    FrameRange &frames() { return m_frames; }
    /// The eraser is on (the page's "Erase" button); switching it on switches the scissors off.
    Parameter<bool> eraserOn{"eraserOn", false, nullptr};
    /// The 3D scissors are on ("Cut Label Map"); switching them on switches the eraser off.
    Parameter<bool> scissorsOn{"scissorsOn", false, nullptr};

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    bool input(const ToolInput &in) override;

    void updatePainter(bool settings, bool labels);
    /// The lasso finished: clears the focused frame outside the selected volume.
    void lassoCut();
    /// Clears the active label (`onlyActive`, locked or not) or all unlocked labels over the
    /// chosen frames.
    void clearLabels(bool onlyActive);
    /// Whether the dataset has a region of interest (the page shows "Clear only within Region of
    /// Interest" only then).
    bool hasRegionOfInterest() const;
    /// Radius range of the loaded image, in mm.
    std::pair<double, double> radiusRange() const { return m_radiusRange; }

    Seg::Brush *brush() const { return m_brush.get(); }
    Seg::FreeformSelector *selector() const { return m_selector.get(); }

    /// The dataset changed what the page shows (the region-of-interest box, the frame chooser).
    Signal<> signalDataSetShown;

private:
    EraseSettings m_settings;
    FrameRange m_frames{FrameRange::ThisFrame | FrameRange::PreviousFrames | FrameRange::NextFrames
                        | FrameRange::ExplicitRange | FrameRange::AllFrames};
    std::unique_ptr<Seg::Brush> m_brush;
    std::unique_ptr<Seg::FreeformSelector> m_selector;
    std::pair<double, double> m_radiusRange{0.0, 100.0};
};

}  // namespace Quarvex
