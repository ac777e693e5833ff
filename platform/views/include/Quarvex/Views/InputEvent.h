#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QEvent;

namespace Quarvex::GUI {

/// A view input event in view pixels, independent of the toolkit.
struct InputEvent
{
    enum class Kind : int { Mouse, Key, Wheel, Touch, ContextMenu };
    enum MouseType : int { Press = 0, Release = 1, Move = 2, DoubleClick = 4, Leave = 5 };
    enum Button : int { NoButton = 0, Left = 1, Right = 2, Middle = 4 };
    enum Modifier : int { NoModifier = 0, Shift = 1, Ctrl = 2, Alt = 4, Meta = 8 };
    /// What asked for a context menu: a click of the right button (the platform asks on its
    /// press or on its release) or the keyboard (the menu key).
    enum MenuTrigger : int { MenuByClick = 0, MenuByKeyboard = 1 };

    Kind kind = Kind::Mouse;
    int type = Press;   ///< mouse: MouseType; key: 0 press, 1 release; context menu: MenuTrigger
    int button = 0;     ///< the button that changed (press, release, double-click)
    int buttons = 0;    ///< buttons held
    int modifiers = 0;  ///< Modifier bits
    Eigen::Vector2d pos = Eigen::Vector2d::Zero();  ///< view pixels from the top-left
    int key = 0;                                    ///< Qt key code
    int nativeScanCode = 0;
    bool autoRepeat = false;
    int wheelDelta = 0;  ///< eighths of a degree, positive away from the user
    const QEvent *source = nullptr;

    static InputEvent mouse(int type, int button, int buttons, const Eigen::Vector2d &pos,
                            int modifiers = 0);
    static InputEvent wheel(int delta, const Eigen::Vector2d &pos, int modifiers = 0);
    static InputEvent keyPress(int key, int modifiers = 0);
    static InputEvent contextMenu(const Eigen::Vector2d &pos, int trigger = MenuByClick);
};

struct Menu;

/// A menu entry: an action, a separator or a sub-menu.
struct MenuAction
{
    std::string text;
    std::function<void()> callback;
    bool checkable = false;
    bool checked = false;
};
struct MenuSeparator
{
};
struct SubMenu
{
    std::string text;
    std::shared_ptr<Menu> menu;
};
struct Menu
{
    using Entry = std::variant<MenuAction, MenuSeparator, SubMenu>;
    std::vector<Entry> entries;

    void addAction(std::string text, std::function<void()> callback)
    {
        entries.emplace_back(MenuAction{std::move(text), std::move(callback)});
    }
    void addSeparator() { entries.emplace_back(MenuSeparator{}); }
    /// The first top-level action with exactly this text, or null.
    MenuAction *findAction(const std::string &text);
};

/// What a handler did with an event.
struct EventResult
{
    bool consumed = false;
    std::optional<int> cursor;  ///< a Qt::CursorShape to show
    std::string statusText;
    std::shared_ptr<Menu> menu;  ///< shown by the widget when set

    static EventResult accept() { return EventResult{true, {}, {}, {}}; }
    static EventResult ignore() { return EventResult{}; }
};

/// Base of everything that reacts to view input. The default handleInputEvent dispatches by
/// event kind; wheel events go to handleMouseEvent.
class EventHandler
{
public:
    virtual ~EventHandler();
    virtual EventResult handleInputEvent(const InputEvent &event);

protected:
    virtual EventResult handleMouseEvent(const InputEvent &event);
    virtual EventResult handleKeyEvent(const InputEvent &event);
    virtual EventResult handleTouchEvent(const InputEvent &event);
    virtual EventResult handleContextMenuEvent(const InputEvent &event);
};

/// Button and modifier bindings of a handler's drag actions. Action ids: 0 pan, 1 zoom,
/// 2 primary drag (2D window/level, 3D rotate), 3 roll, 4 reserved, 5 2D zoom at the cursor,
/// 6 move through slices.
class InputEventMapperBase
{
public:
    enum Action : int {
        Pan = 0,
        Zoom = 1,
        Primary = 2,
        Roll = 3,
        Reserved = 4,
        ZoomAtCursor = 5,
        MoveThroughSlices = 6
    };
    struct Mapping
    {
        int action;
        int button;
        int modifiers;
    };

    virtual ~InputEventMapperBase();
    void clear() { m_mappings.clear(); }
    void addMapping(int action, int button, int modifiers)
    {
        m_mappings.push_back({action, button, modifiers});
    }
    const std::vector<Mapping> &mappings() const { return m_mappings; }
    /// The first mapping with this button and exactly these modifiers, else -1.
    int actionFor(int button, int modifiers) const;

private:
    std::vector<Mapping> m_mappings;
};

}  // namespace Quarvex::GUI
