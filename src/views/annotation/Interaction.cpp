/*
 * Puts the annotation page's own mouse layout and signals on top of the platform's default
 * navigation for slice and 3D views. Both handlers treat input alike: a double-click becomes a
 * signal carrying a world point, and the rest goes to the base class. A context menu is first
 * built by the base class and then has its "Reset" action rerouted to the handler's signal. Pose,
 * zoom and size are not stored here but read from and written to the GL view behind the handler,
 * so that view must outlive it.
 */
#include "views/annotation/Interaction.h"

#include <Quarvex/Views/View.h>

#include <cmath>

namespace Quarvex {

void redirectResetAction(GUI::EventResult &result, Signal<> &signal)
{
    if (!result.menu)
        return;
    // Entries are variants, so get_if passes over those that are not plain actions. The text must
    // equal "Reset" exactly.
    for (auto &entry : result.menu->entries) {
        if (auto *action = std::get_if<GUI::MenuAction>(&entry)) {
            if (action->text == "Reset") {
                // The closure keeps a reference to the signal, not a copy, so the handler owning
                // it has to be alive when the menu entry is chosen.
                action->callback = [&signal] { signal.emitSignal(); };
                return;
            }
        }
    }
}

Interaction2D::Interaction2D(GUI::SliceView &view)
    : GUI::SliceViewDefaultEventHandler(view)
    , m_glView(&view.glSliceView())
    , m_glSlice(&view.glSliceView().slice())
{
    clear();
    addMapping(Pan, GUI::InputEvent::Middle, 0);
    addMapping(Primary, GUI::InputEvent::Left, 0);
    // The right button's mode is picked once, at construction: a slice through a volume gets Zoom,
    // a plain 2D image gets ZoomAtCursor.
    addMapping(m_glSlice->cutsVolume() ? Zoom : ZoomAtCursor, GUI::InputEvent::Right, 0);
    addMapping(MoveThroughSlices, GUI::InputEvent::Left, GUI::InputEvent::Shift);
}

Interaction2D::~Interaction2D()
{
    resetRequested.disconnectAll();
    pointDoubleClicked.disconnectAll();
}

Slice Interaction2D::slice() const
{
    return m_glSlice->slice();
}

Slice Interaction2D::originalSlice() const
{
    return Slice(m_glView->anatomicalPlane());
}

void Interaction2D::setSlice(const Slice &slice)
{
    m_glSlice->setSlice(slice);
}

Eigen::Vector3d Interaction2D::center() const
{
    return slice().center();
}

void Interaction2D::setCenter(const Eigen::Vector3d &center)
{
    // Edits a copy and writes it back whole, so orientation and size come through unchanged.
    Slice s = slice();
    s.setCenter(center);
    setSlice(s);
}

double Interaction2D::zoom() const
{
    return m_glView->zoom();
}

double Interaction2D::scale() const
{
    return m_glView->scale();
}

void Interaction2D::setZoom(double zoom)
{
    m_glView->setZoom(zoom);
}

void Interaction2D::setScale(double scale)
{
    m_glView->setScale(scale);
}

int Interaction2D::width() const
{
    return m_glView->width();
}

int Interaction2D::height() const
{
    return m_glView->height();
}

GUI::EventResult Interaction2D::handleMouseEvent(const GUI::InputEvent &event)
{
    if (event.kind != GUI::InputEvent::Kind::Mouse || event.type != GUI::InputEvent::DoubleClick)
        return GUI::SliceViewDefaultEventHandler::handleMouseEvent(event);
    // The double-click stops here: it is accepted without reaching the base class, so the default
    // handling of a double-click does not run.
    pointDoubleClicked.emitSignal(
        m_glView->viewState().unproject(event.pos.x(), event.pos.y(), 0.5));
    return GUI::EventResult::accept();
}

GUI::EventResult Interaction2D::handleContextMenuEvent(const GUI::InputEvent &event)
{
    GUI::EventResult result = GUI::SliceViewDefaultEventHandler::handleContextMenuEvent(event);
    redirectResetAction(result, resetRequested);
    return result;
}

Interaction3D::Interaction3D(GUI::VolumeView &view)
    : GUI::VolumeViewDefaultEventHandler(view)
    , m_glView(&view.glVolumeView())
{
    clear();
    addMapping(Pan, GUI::InputEvent::Middle, 0);
    addMapping(Primary, GUI::InputEvent::Left, 0);
    addMapping(Zoom, GUI::InputEvent::Right, 0);
    addMapping(Roll, GUI::InputEvent::Left, GUI::InputEvent::Shift);
}

Interaction3D::~Interaction3D()
{
    resetRequested.disconnectAll();
    pointDoubleClicked.disconnectAll();
}

Eigen::Matrix4d Interaction3D::matrix() const
{
    return m_glView->viewMatrix();
}

void Interaction3D::setMatrix(const Eigen::Matrix4d &matrix)
{
    m_glView->setViewMatrix(matrix);
    rebase();  // pan and rotation start again from the new pose
}

void Interaction3D::setInteractionCenter(const Eigen::Vector3d &center)
{
    setRotationCenter(center);
}

GUI::EventResult Interaction3D::handleMouseEvent(const GUI::InputEvent &event)
{
    if (event.kind != GUI::InputEvent::Kind::Mouse || event.type != GUI::InputEvent::DoubleClick)
        return GUI::VolumeViewDefaultEventHandler::handleMouseEvent(event);
    // Event positions are already relative to the view's top-left corner.
    const Eigen::Vector2i px(int(std::trunc(event.pos.x())), int(std::trunc(event.pos.y())));
    // A double-click that hits nothing emits no signal, yet it is still accepted below and so does
    // not fall through to the default navigation.
    if (const auto hit = m_glView->firstHitpointLocation(px))
        pointDoubleClicked.emitSignal(*hit);
    return GUI::EventResult::accept();
}

GUI::EventResult Interaction3D::handleContextMenuEvent(const GUI::InputEvent &event)
{
    GUI::EventResult result = GUI::VolumeViewDefaultEventHandler::handleContextMenuEvent(event);
    redirectResetAction(result, resetRequested);
    return result;
}

}  // namespace Quarvex
