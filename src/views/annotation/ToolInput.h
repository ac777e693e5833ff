#pragma once

#include <Quarvex/Views/Adapters.h>

#include <QPoint>
#include <Qt>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEvent;

namespace Quarvex {

class GlView;
class Manipulator;

namespace GUI {
struct InputEvent;
class View;
}  // namespace GUI

/// One input for a tool, the only form in which a tool's logic takes the mouse and the keys
/// (ToolLogic::input). Mouse input comes from a view, with the point under the pointer in world
/// coordinates (on the slice of a slice view, on the camera plane of a 3D view) and the view;
/// keys and wheel turns come from the annotation page, without a view. GUI thread only.
struct ToolInput
{
    enum class Type : int { Press, Release, Move, DoubleClick, Leave, Wheel, KeyPress, KeyRelease };

    Type type = Type::Move;
    /// Mouse: the button that changed (a GUI::InputEvent::Button); none for a move.
    int button = 0;
    /// Mouse: the buttons held once the event is over (GUI::InputEvent::Button bits): with the
    /// pressed button on a press, without the released one on a release.
    int buttons = 0;
    /// The modifiers as GUI::InputEvent::Modifier bits.
    int modifiers = 0;
    /// The modifiers as the keyboard reports them (with the keypad bit of a keypad key).
    Qt::KeyboardModifiers keyboardModifiers;
    /// Mouse: view pixels from the top-left of the view.
    Eigen::Vector2d pos = Eigen::Vector2d::Zero();
    /// Mouse: the world point under the pointer.
    Eigen::Vector3d world = Eigen::Vector3d::Zero();
    /// The view of mouse input; null for keys and wheel turns of the page.
    GUI::View *view = nullptr;
    /// Keys: the Qt key code, the native scan code and whether the key repeats.
    int key = 0;
    quint32 nativeScanCode = 0;
    bool autoRepeat = false;
    /// Wheel: the turn in eighths of a degree (a wheel turned with Alt reports a horizontal one).
    QPoint angleDelta;
    /// Mouse: a second delivery, behind the view's own handlers (its navigation), of an event
    /// that nothing on the view used. Only a hook made with `withUnclaimed` delivers it.
    bool unclaimed = false;

    bool isKey() const { return type == Type::KeyPress || type == Type::KeyRelease; }
    bool isKeyPress() const { return type == Type::KeyPress; }
    /// A press, release, move, double-click or leave of the pointer in a view.
    bool isMouse() const { return view && !isKey() && type != Type::Wheel; }
    bool leftHeld() const;
    /// The GL side of the view; null without a view.
    GlView *glView() const;

    /// A key or wheel event of the page; nothing for every other event.
    static std::optional<ToolInput> fromEvent(const QEvent &event);
    /// An event of `view`, with its world point.
    static ToolInput fromView(const GUI::InputEvent &event, GUI::View &view);
    /// A key press as the page would pass it (keys typed without modifiers).
    static ToolInput keyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                              bool autoRepeat = false);
};

/// Hands a press, move or release of a view to a platform manipulator as the view would hand it
/// to the manipulator installed there (world point, button or buttons, modifier bits). True when
/// the manipulator used it; other input is not a manipulator's.
bool deliverToManipulator(Manipulator &manipulator, const ToolInput &in);

/// The one view hook through which tools take the mouse: an input object on each view of a
/// display, put in front of the objects there before it, that hands each mouse event of its view
/// to its target as a ToolInput, and the view's keys too when asked to. Asked to, it also sits
/// behind the view's handlers and hands on, marked `unclaimed`, the mouse events that nothing
/// on the view used. The tool panel keeps one for the active tool's logic; a mode of the
/// annotation page that takes the views' input for a while keeps its own. GUI thread only.
class ToolInputHook
{
public:
    /// Receives the input; true when it was used (the view then looks no further).
    using Target = std::function<bool(const ToolInput &)>;

    explicit ToolInputHook(Target target, bool withKeys = false, bool withUnclaimed = false);
    /// Leaves every view.
    ~ToolInputHook();
    ToolInputHook(const ToolInputHook &) = delete;
    ToolInputHook &operator=(const ToolInputHook &) = delete;

    /// Sits on the display's views of `filter` (DisplayWidgetMultiAdapter::ViewFilter bits, 0
    /// for all), in front of what is there; a view it sits on already moves to the front.
    void install(const DisplayWidgetMultiAdapter &display, int filter = 0);
    void install(GUI::View &view);
    void uninstall();
    /// The views it sits on, in the order of installation.
    std::vector<GUI::View *> views() const;

private:
    class ViewInput;
    class Unclaimed;
    Target m_target;
    bool m_withKeys;
    bool m_withUnclaimed;
    std::vector<std::unique_ptr<ViewInput>> m_inputs;
};

}  // namespace Quarvex
