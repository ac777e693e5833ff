/*
 * Turns mouse events into tool actions in world coordinates. handleInputEvent unprojects the
 * pointer and passes the point to press, move or release; the base versions decline, so a subclass
 * overrides just the ones it uses, and the bool it returns decides between accept and ignore.
 * LambdaManipulator sends all three to one callback along with the buttons held. InteractiveObject
 * joins a drawable and a manipulator, either of which may be null, and passes drawing to the one
 * and input to the other.
 */
#include <Quarvex/Views/Manipulator.h>

#include <algorithm>

namespace Quarvex {

ManipulatorListener::~ManipulatorListener() = default;
Manipulator::~Manipulator() = default;

GUI::EventResult Manipulator::handleInputEvent(const GUI::InputEvent &event, GlView &view)
{
    if (event.kind != GUI::InputEvent::Kind::Mouse)
        return {};
    const Eigen::Vector3d world = view.viewState().unproject(event.pos.x(), event.pos.y(), 0.5);
    bool used = false;
    switch (event.type) {
    case GUI::InputEvent::Press:
        used = press(world, event.button, event.modifiers, view);
        break;
    case GUI::InputEvent::Move:
        used = move(world, event.buttons, event.modifiers, view);
        break;
    case GUI::InputEvent::Release:
        used = release(world, event.button, event.modifiers, view);
        break;
    default:
        break;
    }
    return used ? GUI::EventResult::accept() : GUI::EventResult::ignore();
}

bool Manipulator::press(const Eigen::Vector3d &, int, int, const GlView &)
{
    return false;
}

bool Manipulator::move(const Eigen::Vector3d &, int, int, const GlView &)
{
    return false;
}

bool Manipulator::release(const Eigen::Vector3d &, int, int, const GlView &)
{
    return false;
}

void Manipulator::addListener(ManipulatorListener *listener)
{
    // Null and repeated pointers are dropped, so a listener added twice is still called once per
    // notify.
    if (listener
        && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void Manipulator::removeListener(ManipulatorListener *listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void Manipulator::notify(unsigned code)
{
    const auto listeners = m_listeners;  // a listener may remove itself
    // A listener removed by another one during the loop is still in the copy and still called, so
    // it must stay alive until then. The pointer to code is valid only during the call.
    for (ManipulatorListener *l : listeners)
        l->onManipulatorEvent(this, &code);
}

namespace Seg {

bool LambdaManipulator::press(const Eigen::Vector3d &world, int button, int, const GlView &view)
{
    // A press names only the button that went down, so it is added to those already held.
    m_held |= button;
    return m_fn
           && m_fn(m_held & GUI::InputEvent::Left, m_held & ~GUI::InputEvent::Left, world, view);
}

bool LambdaManipulator::move(const Eigen::Vector3d &world, int buttons, int, const GlView &view)
{
    // A move carries the full button state, which replaces the mask and corrects it after a missed
    // press or release.
    m_held = buttons;
    return m_fn
           && m_fn(m_held & GUI::InputEvent::Left, m_held & ~GUI::InputEvent::Left, world, view);
}

bool LambdaManipulator::release(const Eigen::Vector3d &world, int button, int, const GlView &view)
{
    // Cleared before the callback runs, which therefore sees the button as already up: when left
    // is released alone, both button arguments are zero.
    m_held &= ~button;
    return m_fn
           && m_fn(m_held & GUI::InputEvent::Left, m_held & ~GUI::InputEvent::Left, world, view);
}

}  // namespace Seg

InteractiveObject::InteractiveObject(GlObject *drawable, Manipulator *manipulator, bool owning)
    : m_drawable(drawable)
    , m_manipulator(manipulator)
    , m_owning(owning)
{
}

InteractiveObject::~InteractiveObject()
{
    if (m_owning) {
        delete m_drawable;
        delete m_manipulator;
    }
}

void InteractiveObject::draw(const GlView &view)
{
    if (m_drawable && m_drawable->visible())
        m_drawable->draw(view);
}

Geometry::AlignedBox InteractiveObject::bounds() const
{
    return m_drawable ? m_drawable->bounds() : Geometry::AlignedBox{};
}

std::string InteractiveObject::typeName() const
{
    return m_drawable ? m_drawable->typeName() : "InteractiveObject";
}

GUI::EventResult InteractiveObject::handleInputEvent(const GUI::InputEvent &event, GlView &view)
{
    return m_manipulator ? m_manipulator->handleInputEvent(event, view) : GUI::EventResult{};
}

void InteractiveObject::install(GUI::View &view)
{
    view.glView().addObject(this);
    view.addViewObject(this);
}

void InteractiveObject::uninstall(GUI::View &view)
{
    view.glView().removeObject(this);
    view.removeViewObject(this);
}

}  // namespace Quarvex
