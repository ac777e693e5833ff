#pragma once

#include "tools/labelmap/ConnectedComponentsLogic.h"

#include <Quarvex/Core/Signal.h>

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Quarvex {

class GlView;

/// How the connected-components tool answers mouse input in the views while it shows
/// components: the popup naming the component under the cursor, assigning a component by
/// clicking it, and drawing an outline to split components along. The tool's view callback
/// passes the button flags, the world point and the component under the cursor, and carries
/// out the response. GUI thread.
class ComponentsViewInput final : public SignalReceiver
{
public:
    /// What the view callback is to do.
    struct Response
    {
        enum class Popup { Keep, Close, Show };
        enum class Outline { None, Begin, Extend, Finish };

        /// Whether the input was used; unused input goes on to the view's own handlers.
        bool consumed = false;
        Popup popup = Popup::Keep;
        /// The popup's text and swatch when it is shown.
        ComponentAssignments::HoverText hover;
        /// Open the label menu for this component.
        std::optional<uint8_t> menuFor;
        /// Begin: show the outline in the view; Extend: a point was added; Finish: the outline
        /// is done, call finishOutline() with the view and take the outline out of it.
        Outline outline = Outline::None;
    };

    /// The logic must outlive this object.
    explicit ComponentsViewInput(ConnectedComponentsLogic &logic);

    /// "Split Manually": a drag draws an outline. Turning it on turns assigning off.
    bool splitting() const { return m_splitting; }
    void setSplitting(bool on);
    /// "Assign Manually": a click on a component opens the label menu. Turning it on turns
    /// splitting off.
    bool assigning() const { return m_assigning; }
    void setAssigning(bool on);
    /// Splitting or assigning changed.
    Signal<> signalModesChanged;

    /// One mouse input: `primaryHeld` while the primary button is down, `otherInput` for any
    /// other input than a plain move; `component` is the component image's value under the
    /// cursor, nothing outside the image.
    Response handle(bool primaryHeld, bool otherInput, const Eigen::Vector3d &world,
                    std::optional<double> component);

    /// The world points of the outline being drawn.
    const std::vector<Eigen::Vector3d> &outline() const { return m_outline; }
    /// Cuts the components by the finished outline as seen from `view`, forgets the outline and
    /// leaves splitting; with auto-start a re-analysis follows a cut. Returns whether a voxel
    /// moved.
    bool finishOutline(const GlView &view);

private:
    Response draw(bool primaryHeld, const Eigen::Vector3d &world);
    Response assignByClick(bool primaryHeld, bool otherInput, std::optional<double> component);

    ConnectedComponentsLogic &m_logic;
    bool m_splitting = false;
    bool m_assigning = false;
    bool m_pressed = false;
    std::vector<Eigen::Vector3d> m_outline;
};

}  // namespace Quarvex
