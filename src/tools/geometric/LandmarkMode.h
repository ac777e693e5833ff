#pragma once

#include "tools/geometric/AnnotationEdits.h"
#include "tools/geometric/GeometricTarget.h"
#include "views/annotation/GeometricAnnotationDisplay.h"
#include "views/annotation/ToolInput.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Views/GlObjects.h>

#include <Eigen/Core>

#include <optional>

namespace Quarvex {

class GlView;

/// The landmark kind of the geometric-annotations tool: in the 2D and slice views a landmark
/// under the mouse is focused by a first press and dragged by a press on the focused one; with
/// the add mode on a click places one. In the 3D view the add mode's cursor follows the
/// volume's first visible point under the mouse and a left click there places the landmark.
/// GUI thread only.
class LandmarkMode
{
public:
    /// The target, the shared landmark settings and the add mode (not owned) must outlive it.
    LandmarkMode(GeometricTarget &target, const PointSettings &settings, Parameter<bool> &adding);

    /// The add mode's cursor, shown on every slice.
    GlPoint &cursor() { return m_cursor; }
    /// The mouse of the 2D and slice views in the landmark kind; true when used.
    bool mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    /// The 3D view's mouse, where its camera left it; true when used.
    bool volumeInput(const ToolInput &in);
    /// A click of the 3D view on the volume at `hit` while adding a landmark: added there (not
    /// focused); false when not adding or the interaction is off.
    bool volumeClick(const std::optional<Eigen::Vector3d> &hit);
    /// The 3D view's mouse moved over the volume at `hit`: the cursor follows.
    void volumeHover(const std::optional<Eigen::Vector3d> &hit);

    /// The add mode went on or off: the cursor shows in the image's views while the tool works.
    void addModeChanged();
    /// The interaction went on or off: the cursor goes with it.
    void interactionChanged();
    /// The drag ends (another frame is shown).
    void endDrag();
    /// The layer removed annotation `index` of `frame`, or replaced its lists (no `frame`).
    void removed(uint64_t frame, uint64_t index) { m_dragged.removed(frame, index); }
    void replaced() { m_dragged.clear(); }
    /// The tool was left: nothing shown, nothing held.
    void leave();

private:
    GeometricTarget &m_target;
    const PointSettings &m_settings;
    Parameter<bool> &m_adding;
    GlPoint m_cursor;
    bool m_dragging = false;
    AnnotationRef m_dragged;
    /// The 3D view's press that a release may complete to a click.
    int m_volumeButton = 0;
    bool m_volumePressed = false;
};

}  // namespace Quarvex
