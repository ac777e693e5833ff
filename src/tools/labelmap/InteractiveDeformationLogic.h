#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/DeformationLogic.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <utility>

namespace Quarvex {

/// The "Interactive Deformation" tool without its page: a circle of the shared brush radius in
/// the slice views; a drag pulls the label map's outline along (DeformationLogic), released it
/// is written as one undo level "Deformation". Space takes the circle out of the views and puts
/// it back; Ctrl + wheel changes the radius. Without the resources for the field the tool does
/// nothing and says so. GUI thread only.
class InteractiveDeformationLogic : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// The brush settings the tool offers: the size.
    static constexpr int kControls = 1;

    explicit InteractiveDeformationLogic(const ToolContext &context);
    ~InteractiveDeformationLogic() override;

    void init() override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    bool input(const ToolInput &in) override;

    DeformationLogic &deformation() { return m_deformation; }
    /// Whether the circle is in the views (Space switches it).
    bool deformationMode() const { return m_mode; }
    /// Whether the field could not be made for the dataset.
    bool resourcesUnavailable() const { return m_deformation.resourcesUnavailable(); }

    /// The page is usable (true) or greyed out: the mode changed, or the resources are missing.
    Signal<bool> signalEnabled;
    /// A dataset with an image arrived (the page fits its size control to the image).
    Signal<> signalImageChanged;

private:
    void setMode(bool on);

    DeformationLogic m_deformation;
    std::pair<double, double> m_radiusRange{0.0, 100.0};
    bool m_mode = true;
    bool m_inViews = false;
};

}  // namespace Quarvex
