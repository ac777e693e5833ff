/*
 * Turns mouse positions into new lines and line edits. While adding, the preview's two optional
 * points are the state: follow() moves the start until a press in mouse() sets the end, then it
 * moves the end, and the next call with the button down makes an annotation of both. Outside the
 * add mode, m_handle and m_dragged record which part of which line a held press moves, until the
 * release or endDrag() clears them. follow() has to supply a start point before the first click,
 * as mouse() places nothing without one.
 */
#include "tools/geometric/LineMode.h"

#include "dataset/DataSetGeometricAnnotationData.h"

namespace Quarvex {

LineMode::LineMode(GeometricTarget &target,
                   const AnnotationActionSharedState::LineSettings &settings,
                   Parameter<bool> &adding)
    : m_target(target)
    , m_settings(settings)
    , m_adding(adding)
{
    m_preview.setSettings(settings);
}

void LineMode::follow(const Eigen::Vector3d &position)
{
    // mouse() sets the end at the first click, so its presence tells which point is still loose.
    if (m_preview.end())
        m_preview.setEnd(position);
    else
        m_preview.setStart(position);
}

bool LineMode::mouse(bool buttonDown, const Eigen::Vector3d &position, const GlView &view)
{
    const std::optional<AnnotationPicker::LineHandle> candidate
        = AnnotationPicker(view.viewState())
              .line(m_target.frameAnnotations(), position, m_settings.size);
    if (m_handle)
        m_target.setCursor(AnnotationCursor::ClosedHand);
    else
        m_target.setCursor(!buttonDown && candidate ? AnnotationCursor::PointingHand
                                                    : AnnotationCursor::Arrow);

    if (!buttonDown) {
        const bool consumed = m_target.pressConsumed;
        m_target.pressConsumed = false;
        m_handle.reset();
        m_dragged.clear();
        return consumed;
    }
    const uint64_t f = m_target.frame();
    const auto holdOrFocus = [&](const AnnotationPicker::LineHandle &handle) {
        if (m_target.focusOrHold(handle.index)) {
            m_handle = handle;
            m_dragged.set(f, handle.index);
            m_target.setCursor(AnnotationCursor::ClosedHand);
        }
    };
    if (!m_target.pressConsumed) {
        if (m_adding) {
            // A click fixes the first point; the second click adds the line. These presses are
            // not held, so a drag adds the line at its first move.
            if (!m_preview.start())
                return false;
            if (!m_preview.end()) {
                // The end begins on top of the start, as a line of zero length; from now on
                // follow() moves the end and leaves the start fixed.
                m_preview.setEnd(*m_preview.start());
                return true;
            }
            // Built before the preview is cleared, which drops the points it is made from.
            const Geometry::LineSegment line(*m_preview.start(), *m_preview.end());
            m_preview.setStart(std::nullopt);
            m_preview.setEnd(std::nullopt);
            m_target.addAnnotation(line);
            m_adding = false;
            return true;
        }
        if (!candidate)
            return false;
        m_target.pressConsumed = true;
        holdOrFocus(*candidate);
        return true;
    }
    // Once taken, the handle stays until the release: later moves pull the same part of the same
    // line, even when the mouse passes over another.
    if (!m_handle && candidate)
        holdOrFocus(*candidate);
    if (!m_handle)
        return true;
    AnnotationEdits::moveLine(*m_target.layer(), m_dragged, *m_handle, position);
    return true;
}

void LineMode::addModeChanged()
{
    const bool on = m_adding.value();
    for (const InteractiveViewAdapter &v : m_target.imageViews()) {
        if (on && m_target.active && m_target.interaction)
            v.addObject(&m_preview);
        else
            v.removeObject(&m_preview);
    }
    // A line begins afresh each time.
    m_preview.setStart(std::nullopt);
    m_preview.setEnd(std::nullopt);
}

void LineMode::settingsChanged()
{
    m_preview.setSettings(m_settings);
}

void LineMode::endDrag()
{
    m_handle.reset();
    m_dragged.clear();
}

void LineMode::leave()
{
    // The preview may still be in views that imageViews() no longer names, so it is taken out of
    // all the display's views.
    for (const InteractiveViewAdapter &v : m_target.display.views())
        v.removeObject(&m_preview);
    endDrag();
}

}  // namespace Quarvex
