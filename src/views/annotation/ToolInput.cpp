/*
 * Turns Qt events and view events into the single ToolInput form and feeds it to a tool's target
 * function. A hook keeps one input object per view; each mouse event there is converted and
 * offered to the target, whose answer decides whether the view looks further. On request a second
 * handler at the lowest priority offers again, marked as unclaimed, the mouse events that were
 * left over. The per-view objects refer back to the hook and to their view, so both must exist
 * until uninstall() or the hook's destructor has removed them.
 */
#include "views/annotation/ToolInput.h"

#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/Manipulator.h>
#include <Quarvex/Views/View.h>

#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace Quarvex {

namespace {

// Translates flag by flag, so Qt modifiers without a counterpart, such as the keypad bit, are
// dropped here. Callers that need them read keyboardModifiers instead.
int modifierBits(Qt::KeyboardModifiers m)
{
    int out = GUI::InputEvent::NoModifier;
    if (m & Qt::ShiftModifier)
        out |= GUI::InputEvent::Shift;
    if (m & Qt::ControlModifier)
        out |= GUI::InputEvent::Ctrl;
    if (m & Qt::AltModifier)
        out |= GUI::InputEvent::Alt;
    if (m & Qt::MetaModifier)
        out |= GUI::InputEvent::Meta;
    return out;
}

// The reverse of modifierBits for the four shared modifiers. The keypad bit cannot be recovered,
// so view input does not carry it.
Qt::KeyboardModifiers keyboardModifiersOf(int bits)
{
    Qt::KeyboardModifiers out;
    if (bits & GUI::InputEvent::Shift)
        out |= Qt::ShiftModifier;
    if (bits & GUI::InputEvent::Ctrl)
        out |= Qt::ControlModifier;
    if (bits & GUI::InputEvent::Alt)
        out |= Qt::AltModifier;
    if (bits & GUI::InputEvent::Meta)
        out |= Qt::MetaModifier;
    return out;
}

}  // namespace

bool ToolInput::leftHeld() const
{
    return (buttons & GUI::InputEvent::Left) != 0;
}

GlView *ToolInput::glView() const
{
    return view ? &view->glView() : nullptr;
}

std::optional<ToolInput> ToolInput::fromEvent(const QEvent &event)
{
    // The view stays null on this path, which is what makes isMouse() false and glView() null for
    // page input.
    ToolInput in;
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The cast relies on the event type checked by the switch: Qt delivers these types as
        // QKeyEvent.
        const auto &key = static_cast<const QKeyEvent &>(event);
        in.type = event.type() == QEvent::KeyPress ? Type::KeyPress : Type::KeyRelease;
        in.key = key.key();
        in.nativeScanCode = key.nativeScanCode();
        in.autoRepeat = key.isAutoRepeat();
        in.keyboardModifiers = key.modifiers();
        in.modifiers = modifierBits(key.modifiers());
        return in;
    }
    case QEvent::Wheel: {
        const auto &wheel = static_cast<const QWheelEvent &>(event);
        in.type = Type::Wheel;
        in.angleDelta = wheel.angleDelta();
        in.keyboardModifiers = wheel.modifiers();
        in.modifiers = modifierBits(wheel.modifiers());
        in.pos = Eigen::Vector2d(wheel.position().x(), wheel.position().y());
        return in;
    }
    default:
        return std::nullopt;
    }
}

ToolInput ToolInput::fromView(const GUI::InputEvent &event, GUI::View &view)
{
    using E = GUI::InputEvent;
    ToolInput in;
    in.view = &view;
    in.modifiers = event.modifiers;
    in.keyboardModifiers = keyboardModifiersOf(event.modifiers);
    in.pos = event.pos;
    switch (event.kind) {
    case E::Kind::Key:
        // For key events a type of 0 means pressed and any other value means released.
        in.type = event.type == 0 ? Type::KeyPress : Type::KeyRelease;
        in.key = event.key;
        in.nativeScanCode = quint32(event.nativeScanCode);
        in.autoRepeat = event.autoRepeat;
        // Keys return before the button and world point are filled in, so those keep their
        // defaults.
        return in;
    case E::Kind::Wheel:
        in.type = Type::Wheel;
        // A view reports one wheel number, which is stored as the vertical turn; the horizontal
        // part is 0.
        in.angleDelta = QPoint(0, event.wheelDelta);
        break;
    default:
        switch (event.type) {
        case E::Press:
            in.type = Type::Press;
            break;
        case E::Release:
            in.type = Type::Release;
            break;
        case E::DoubleClick:
            in.type = Type::DoubleClick;
            break;
        case E::Leave:
            in.type = Type::Leave;
            // A leave has no meaningful point or buttons: world stays at the origin and both
            // button fields stay 0.
            return in;
        default:
            in.type = Type::Move;
            break;
        }
        break;
    }
    in.button = event.button;
    in.buttons = event.buttons;
    // Makes the held buttons describe the state after the event, whether or not the view already
    // counted the changed one. With Right held, pressing Left gives Left and Right; releasing Left
    // then gives Right alone.
    if (in.type == Type::Press)
        in.buttons |= event.button;
    else if (in.type == Type::Release)
        in.buttons &= ~event.button;
    // Needs the view's current camera, so the point is worked out now and does not follow later
    // navigation.
    in.world = view.glView().viewState().unproject(event.pos.x(), event.pos.y(), 0.5);
    return in;
}

ToolInput ToolInput::keyPress(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat)
{
    ToolInput in;
    in.type = Type::KeyPress;
    in.key = key;
    in.keyboardModifiers = modifiers;
    in.modifiers = modifierBits(modifiers);
    in.autoRepeat = autoRepeat;
    return in;
}

bool deliverToManipulator(Manipulator &manipulator, const ToolInput &in)
{
    // Also guards the dereferences below: isMouse() is true only with a view, so glView() cannot
    // be null past this point.
    if (!in.isMouse())
        return false;
    switch (in.type) {
    case ToolInput::Type::Press:
        return manipulator.press(in.world, in.button, in.modifiers, *in.glView());
    case ToolInput::Type::Move:
        // A move has no changed button, so the held buttons are passed where press and release
        // pass the single one.
        return manipulator.move(in.world, in.buttons, in.modifiers, *in.glView());
    case ToolInput::Type::Release:
        return manipulator.release(in.world, in.button, in.modifiers, *in.glView());
    default:
        return false;
    }
}

/// The hook behind a view's handlers: the mouse events that nothing on the view used.
class ToolInputHook::Unclaimed final : public GUI::EventHandler
{
public:
    Unclaimed(ToolInputHook &hook, GUI::View &view)
        : m_hook(hook)
        , m_view(view)
    {
    }

    GUI::EventResult handleInputEvent(const GUI::InputEvent &event) override
    {
        // The target may be an empty function, and calling an empty std::function throws, hence
        // the check before the conversion.
        if (event.kind != GUI::InputEvent::Kind::Mouse || !m_hook.m_target)
            return GUI::EventResult::ignore();
        ToolInput in = ToolInput::fromView(event, m_view);
        in.unclaimed = true;
        return m_hook.m_target(in) ? GUI::EventResult::accept() : GUI::EventResult::ignore();
    }

private:
    ToolInputHook &m_hook;
    GUI::View &m_view;
};

/// The hook's presence in one view.
class ToolInputHook::ViewInput final : public GUI::ViewObject
{
public:
    ViewInput(ToolInputHook &hook, GUI::View &view)
        : m_hook(hook)
        , m_view(view)
    {
        // The view gets a plain pointer to this object, while ownership stays with the hook's
        // list. That is why the destructor must take it out and why copying is disabled.
        m_view.addViewObject(this);
        if (m_hook.m_withUnclaimed) {
            auto behind = std::make_unique<Unclaimed>(hook, view);
            // The pointer is noted before the move because the view owns the handler afterwards,
            // and the destructor needs it to name the handler to remove.
            m_behind = behind.get();
            // The lowest priority: after every handler of the view.
            m_view.addEventHandler(std::move(behind), std::numeric_limits<int>::min());
        }
    }
    ~ViewInput() override
    {
        m_view.removeViewObject(this);
        if (m_behind)
            m_view.removeEventHandler(m_behind);  // destroyed here
    }
    ViewInput(const ViewInput &) = delete;
    ViewInput &operator=(const ViewInput &) = delete;

    GUI::EventResult handleInputEvent(const GUI::InputEvent &event, GlView &) override
    {
        const bool key = event.kind == GUI::InputEvent::Kind::Key;
        // Wheel events are never taken, so the view's own scrolling keeps working under a tool;
        // keys pass only when the hook was made with withKeys.
        if (event.kind != GUI::InputEvent::Kind::Mouse && !(key && m_hook.m_withKeys))
            return GUI::EventResult::ignore();
        const bool used = m_hook.m_target && m_hook.m_target(ToolInput::fromView(event, m_view));
        return used ? GUI::EventResult::accept() : GUI::EventResult::ignore();
    }

    GUI::View &view() const { return m_view; }

private:
    ToolInputHook &m_hook;
    GUI::View &m_view;
    GUI::EventHandler *m_behind = nullptr;
};

// The two switches hold for the hook's whole life; withUnclaimed is read when a view is installed,
// withKeys at each event.
ToolInputHook::ToolInputHook(Target target, bool withKeys, bool withUnclaimed)
    : m_target(std::move(target))
    , m_withKeys(withKeys)
    , m_withUnclaimed(withUnclaimed)
{
}

ToolInputHook::~ToolInputHook()
{
    uninstall();
}

void ToolInputHook::install(const DisplayWidgetMultiAdapter &display, int filter)
{
    // Adds to the views already hooked and does not drop those outside the filter. Adapters
    // without a view are skipped.
    for (const InteractiveViewAdapter &adapter : display.views(filter))
        if (GUI::View *view = adapter.view())
            install(*view);
}

void ToolInputHook::install(GUI::View &view)
{
    // Objects later on a view see its input first: leaving and coming back puts it in front.
    m_inputs.erase(std::remove_if(m_inputs.begin(), m_inputs.end(),
                                  [&](const auto &input) { return &input->view() == &view; }),
                   m_inputs.end());
    // Has to follow the erase: with the new object already in the list, the predicate would match
    // and remove it too. A reinstalled view therefore also moves to the end of views().
    m_inputs.push_back(std::make_unique<ViewInput>(*this, view));
}

void ToolInputHook::uninstall()
{
    // Destroying the inputs is what detaches them, each from its own view; calling this twice does
    // no harm since the list is then empty.
    m_inputs.clear();
}

std::vector<GUI::View *> ToolInputHook::views() const
{
    std::vector<GUI::View *> out;
    for (const auto &input : m_inputs)
        out.push_back(&input->view());
    return out;
}

}  // namespace Quarvex
