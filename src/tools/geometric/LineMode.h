#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/geometric/AnnotationEdits.h"
#include "tools/geometric/AnnotationPicking.h"
#include "tools/geometric/GeometricTarget.h"
#include "tools/geometric/LinePreview.h"

#include <Quarvex/Core/Parameter.h>

#include <Eigen/Core>

#include <optional>

namespace Quarvex {

class GlView;

/// The line-measurement kind of the geometric-annotations tool: a line under the mouse is
/// focused by a first press, and a press on the focused one drags an end point or the whole
/// line; with the add mode on, two clicks place a line, whose preview follows the mouse.
/// GUI thread only.
class LineMode
{
public:
    /// The target, the shared line settings and the add mode (not owned) must outlive it.
    LineMode(GeometricTarget &target, const AnnotationActionSharedState::LineSettings &settings,
             Parameter<bool> &adding);

    /// The line being placed.
    GlLineMeasurementToBeAdded &preview() { return m_preview; }
    /// The mouse moved to `position` (in any kind): the preview's loose end follows.
    void follow(const Eigen::Vector3d &position);
    /// The mouse of the 2D and slice views in the line kind; true when used.
    bool mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view);

    /// The add mode went on or off: the preview shows in the image's views while the tool
    /// works, and a line begins afresh.
    void addModeChanged();
    /// Copies the shared line settings into the preview (after a change of them).
    void settingsChanged();
    /// The drag ends (another frame is shown or the layer's lists were replaced).
    void endDrag();
    /// The layer removed annotation `index` of `frame`.
    void removed(uint64_t frame, uint64_t index) { m_dragged.removed(frame, index); }
    /// The tool was left: nothing shown, nothing held.
    void leave();

private:
    GeometricTarget &m_target;
    const AnnotationActionSharedState::LineSettings &m_settings;
    Parameter<bool> &m_adding;
    GlLineMeasurementToBeAdded m_preview;
    std::optional<AnnotationPicker::LineHandle> m_handle;
    AnnotationRef m_dragged;
};

}  // namespace Quarvex
