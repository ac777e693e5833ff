#pragma once

#include "tools/geometric/AnnotationEdits.h"
#include "tools/geometric/GeometricTarget.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/GlObjects.h>

#include <QColor>

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Quarvex {

class GlView;

/// The bounding-box kind of the geometric-annotations tool: a press inside boxes focuses the
/// innermost, and the focused box of the shown frame gets an editor with handles. With the add
/// mode on, two clicks place a box on a 2D image; on a volume two clicks in one plane and a
/// third in another view give its depth. Boxes are aligned with the image's pixel axes.
/// GUI thread only.
class BoxMode : public SignalReceiver
{
public:
    /// How far off the first corner's plane a box click must be to give the depth (mm).
    static constexpr double kPlaneTolerance = 0.001;

    /// The target and the add mode (not owned) must outlive it.
    BoxMode(GeometricTarget &target, Parameter<bool> &adding);
    ~BoxMode() override;
    BoxMode(const BoxMode &) = delete;
    BoxMode &operator=(const BoxMode &) = delete;

    GlPoint &cursor() { return m_cursor; }
    /// The box being drawn, or null.
    GlBox *preview() const { return m_preview.get(); }
    GlBox &editBox() { return m_editBox; }
    BoxAnnotationManipulator &editor() { return m_editor; }
    /// The first and second corners of the box being drawn.
    const std::optional<Eigen::Vector3d> &firstCorner() const { return m_firstCorner; }
    const std::optional<Eigen::Vector3d> &secondCorner() const { return m_secondCorner; }

    /// The mouse of the 2D and slice views in the box kind; true when used.
    bool mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);
    /// The add mode went on or off: the cursor shows while it is on, a box begins afresh.
    void addModeChanged();
    /// The active type's colour for the cursor and the box being drawn.
    void setColor(const QColor &opaque);
    /// The editor sits on the focused box of the shown frame, and is off otherwise.
    void followFocus();
    /// The layer removed annotation `index` of `frame`.
    void removed(uint64_t frame, uint64_t index) { m_edited.removed(frame, index); }
    /// The tool started: the editor's handles in the 2D and slice views.
    void enter();
    /// The tool was left: nothing shown, the editor off.
    void leave();

private:
    void addBox(const Eigen::Vector3d &a, const Eigen::Vector3d &b);
    void updatePreview(const Eigen::Vector3d &p, const Eigen::Vector3d &q);
    void placeEditBox(uint64_t index);
    void writeBackEditBox();

    GeometricTarget &m_target;
    Parameter<bool> &m_adding;
    GlPoint m_cursor;
    std::unique_ptr<GlBox> m_preview;
    Eigen::Vector3d m_planeNormal = Eigen::Vector3d::UnitZ();
    std::optional<Eigen::Vector3d> m_firstCorner;
    std::optional<Eigen::Vector3d> m_secondCorner;
    std::optional<Eigen::Vector3d> m_depthPoint;
    GlBox m_editBox;
    BoxAnnotationManipulator m_editor;
    /// The box annotation the editor sits on.
    AnnotationRef m_edited;
};

}  // namespace Quarvex
