/*
 * Turns mouse input into landmark edits. In mouse() a press is spread over several calls: the
 * first with the button down decides whether the press is used and notes that in the target's
 * pressConsumed, later ones drag the held landmark, and the call with the button up clears the
 * state. volumeInput() handles the 3D view apart from that, sending moves to volumeHover() and
 * finished left clicks to volumeClick(). Both ways of placing a landmark switch the add mode off
 * afterwards, so one click places one landmark.
 */
#include "tools/geometric/LandmarkMode.h"

#include "dataset/DataSetGeometricAnnotationData.h"
#include "tools/geometric/AnnotationPicking.h"

#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

namespace Quarvex {

LandmarkMode::LandmarkMode(GeometricTarget &target, const PointSettings &settings,
                           Parameter<bool> &adding)
    : m_target(target)
    , m_settings(settings)
    , m_adding(adding)
    , m_cursor(Eigen::Vector3d::Zero(), 10.0)
{
    // The cursor shows on every slice, wherever the mouse is.
    m_cursor.setAlwaysVisible(true);
}

bool LandmarkMode::mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view)
{
    const std::optional<std::size_t> hovered
        = AnnotationPicker(view.viewState())
              .landmark(m_target.frameAnnotations(), position, m_settings.size);
    if (m_dragging)
        m_target.setCursor(AnnotationCursor::ClosedHand);
    else
        m_target.setCursor(!buttonDown && hovered ? AnnotationCursor::PointingHand
                                                  : AnnotationCursor::Arrow);

    if (!buttonDown) {
        // Read before it is cleared: the release counts as used only when its press was.
        const bool consumed = m_target.pressConsumed;
        m_target.pressConsumed = false;
        m_dragging = false;
        m_dragged.clear();
        return consumed;
    }
    const uint64_t f = m_target.frame();
    const auto holdOrFocus = [&](std::size_t index) {
        if (m_target.focusOrHold(index)) {
            m_dragging = true;
            m_dragged.set(f, index);
            m_target.setCursor(AnnotationCursor::ClosedHand);
        }
    };
    if (!m_target.pressConsumed) {
        if (m_adding) {
            m_target.addAnnotation(position);
            m_adding = false;
            // Marks the press as used, so its later moves go to the drag code below instead of
            // being judged as a new press. The landmark just added was given the focus, so such a
            // move over it can start dragging it.
            m_target.pressConsumed = true;
            return true;
        }
        if (!hovered)
            return false;
        m_target.pressConsumed = true;
        holdOrFocus(*hovered);
        return true;
    }
    // A press that only focused a landmark can still become a drag: on the next call over it with
    // the button down, focusOrHold() finds it focused and returns true.
    if (!m_dragging && hovered)
        holdOrFocus(*hovered);
    if (!m_dragging)
        return true;
    // The drag goes on when the mouse leaves the landmark; it writes only over a landmark.
    AnnotationEdits::moveLandmark(*m_target.layer(), m_dragged, position);
    return true;
}

bool LandmarkMode::volumeInput(const ToolInput &in)
{
    auto *volume = dynamic_cast<GUI::VolumeView *>(in.view);
    if (!volume || !m_target.interaction || !m_adding)
        return false;
    // A lambda, so the hit point is worked out only for moves and finished left clicks.
    const auto hit
        = [&] { return volume->glVolumeView().firstHitpointLocation(in.pos.cast<int>()); };
    switch (in.type) {
    case ToolInput::Type::Press:
        m_volumeButton = in.button;
        m_volumePressed = true;
        return true;
    case ToolInput::Type::Move:
        volumeHover(hit());
        return false;
    case ToolInput::Type::Release:
        // A click needs a recorded press and a release of the same button, the left one. A right
        // press followed by a left release gives false.
        if (!m_volumePressed || in.button != m_volumeButton || in.button != GUI::InputEvent::Left)
            return false;
        m_volumePressed = false;
        return volumeClick(hit());
    default:
        return false;
    }
}

bool LandmarkMode::volumeClick(const std::optional<Eigen::Vector3d> &hit)
{
    // volumeInput() has not looked at the active flag or the layer, and this method can also be
    // called without it, so all the conditions are tested here.
    if (!m_target.active || !m_target.interaction || !m_adding || !hit || !m_target.layer())
        return false;
    m_target.addAnnotation(*hit, false);
    m_adding = false;
    m_target.display.update();
    return true;
}

void LandmarkMode::volumeHover(const std::optional<Eigen::Vector3d> &hit)
{
    if (hit && m_target.active && m_adding) {
        m_cursor.setPosition(*hit);
        m_target.display.update();
    }
}

void LandmarkMode::addModeChanged()
{
    const bool on = m_adding.value();
    for (const InteractiveViewAdapter &v : m_target.imageViews()) {
        if (on && m_target.active && m_target.interaction)
            v.addObject(&m_cursor);
        else
            v.removeObject(&m_cursor);
    }
}

void LandmarkMode::interactionChanged()
{
    const bool on = m_target.interaction;
    for (const InteractiveViewAdapter &v : m_target.display.views()) {
        if (on && m_adding)
            v.addObject(&m_cursor);
        else if (!on)
            v.removeObject(&m_cursor);
    }
}

void LandmarkMode::endDrag()
{
    m_dragging = false;
    m_dragged.clear();
}

void LandmarkMode::leave()
{
    // Goes through all the display's views and not just imageViews(), because interactionChanged()
    // may have added the cursor to any of them.
    for (const InteractiveViewAdapter &v : m_target.display.views())
        v.removeObject(&m_cursor);
    m_dragging = false;
    m_dragged.clear();
    m_volumePressed = false;
}

}  // namespace Quarvex
