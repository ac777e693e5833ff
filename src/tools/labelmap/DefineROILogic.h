#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/labelmap/RegionOfInterestLogic.h"

#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

class InteractiveCroppingBox;

/// The "Define Region of Interest" tool without its page: six margins of the loaded dataset's
/// region, kept in the dataset's cropping mask (RegionOfInterestLogic), and a crop box in the
/// views while the tool is active. The page's margins and the crop box follow the dataset's
/// mask-changed signal; while active, the outside of the region is shown masked. Serves every
/// project and dataset. GUI thread only.
class DefineROILogic : public ToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();

    explicit DefineROILogic(const ToolContext &context);
    ~DefineROILogic() override;

    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;

    /// The region as the dataset holds it, and its image's extent.
    const RegionOfInterestLogic &region() const { return m_region; }
    /// From the page's sliders or fields; `upperMoved` when the user moved an upper margin.
    void setMargins(const RegionMargins &margins, bool upperMoved);
    /// The whole image.
    void reset();

    InteractiveCroppingBox *cropBox() const { return m_box.get(); }

    /// A dataset with an image arrived: the page fits its controls to region().extent().
    Signal<> signalExtentChanged;
    /// The region changed, or the tool was activated: the page shows region().margins().
    Signal<> signalMarginsChanged;

private:
    void updateMaskFromBox();
    void updateCropBoxFromMask();
    void updateDisplay();
    void setMasking(int mode2d, int mode3d);
    void resetViews(bool activating);
    void removeBoxFromViews();

    RegionOfInterestLogic m_region;
    std::unique_ptr<InteractiveCroppingBox> m_box;
    std::shared_ptr<SignalConnection> m_maskConnection;
    bool m_boxInViews = false;
};

}  // namespace Quarvex
