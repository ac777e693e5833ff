#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InputEvent.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {
namespace GL {

Backend::~Backend() = default;

Backend *&Backend::currentSlot()
{
    thread_local Backend *current = nullptr;
    return current;
}

Backend *Backend::current()
{
    return currentSlot();
}

void Backend::drawLines(std::vector<Eigen::Vector3d> points, const QColor &color, float width,
                        PrimitiveKind kind, Space space, const std::string &tag)
{
    if (Backend *b = current()) {
        DrawItem item;
        item.kind = kind;
        item.space = space;
        item.vertices = std::move(points);
        item.colors = {color};
        item.size = width;
        item.tag = tag;
        b->draw(std::move(item));
    }
}

void Backend::drawPoints(std::vector<Eigen::Vector3d> points, const QColor &color, float size,
                         Space space, const std::string &tag)
{
    drawLines(std::move(points), color, size, PrimitiveKind::Points, space, tag);
}

void Backend::expectItems(std::size_t items)
{
    if (Backend *b = current())
        b->expect(items);
}

void Backend::drawText(const std::string &text, const Eigen::Vector3d &anchor, const QColor &color,
                       int alignH, int alignV, Space space, const std::string &tag, int fontSize)
{
    if (Backend *b = current()) {
        DrawItem item;
        item.kind = PrimitiveKind::Text;
        item.space = space;
        item.vertices = {anchor};
        item.colors = {color};
        item.text = text;
        item.alignH = alignH;
        item.alignV = alignV;
        item.fontSize = fontSize;
        item.tag = tag;
        b->draw(std::move(item));
    }
}

BackendScope::BackendScope(Backend &backend)
    : m_previous(Backend::currentSlot())
{
    Backend::currentSlot() = &backend;
}

BackendScope::~BackendScope()
{
    Backend::currentSlot() = m_previous;
}

uint32_t LabelLayer::colorAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0u;
    const uint16_t v = values[size_t(y) * size_t(width) + size_t(x)];
    if (v == 0 || v >= colors.size())
        return 0u;
    const uint32_t c = colors[v];
    if (opacity >= 1.0)
        return c;
    const double k = std::clamp(opacity, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= uint32_t(std::lround(((c >> shift) & 0xffu) * k)) << shift;
    return out;
}

QImage LabelLayer::toImage() const
{
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<uint32_t *>(out.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = colorAt(x, y);
    }
    return out;
}

}  // namespace GL

namespace GUI {

InputEvent InputEvent::mouse(int type, int button, int buttons, const Eigen::Vector2d &pos,
                             int modifiers)
{
    InputEvent e;
    e.kind = Kind::Mouse;
    e.type = type;
    e.button = button;
    e.buttons = buttons;
    e.pos = pos;
    e.modifiers = modifiers;
    return e;
}

InputEvent InputEvent::wheel(int delta, const Eigen::Vector2d &pos, int modifiers)
{
    InputEvent e;
    e.kind = Kind::Wheel;
    e.wheelDelta = delta;
    e.pos = pos;
    e.modifiers = modifiers;
    return e;
}

InputEvent InputEvent::keyPress(int key, int modifiers)
{
    InputEvent e;
    e.kind = Kind::Key;
    e.type = 0;
    e.key = key;
    e.modifiers = modifiers;
    return e;
}

InputEvent InputEvent::contextMenu(const Eigen::Vector2d &pos)
{
    InputEvent e;
    e.kind = Kind::ContextMenu;
    e.pos = pos;
    return e;
}

MenuAction *Menu::findAction(const std::string &text)
{
    for (auto &entry : entries)
        if (auto *action = std::get_if<MenuAction>(&entry); action && action->text == text)
            return action;
    return nullptr;
}

EventHandler::~EventHandler() = default;

EventResult EventHandler::handleInputEvent(const InputEvent &event)
{
    switch (event.kind) {
    case InputEvent::Kind::Mouse:
    case InputEvent::Kind::Wheel:
        return handleMouseEvent(event);
    case InputEvent::Kind::Key:
        return handleKeyEvent(event);
    case InputEvent::Kind::Touch:
        return handleTouchEvent(event);
    case InputEvent::Kind::ContextMenu:
        return handleContextMenuEvent(event);
    }
    return {};
}

EventResult EventHandler::handleMouseEvent(const InputEvent &)
{
    return {};
}
EventResult EventHandler::handleKeyEvent(const InputEvent &)
{
    return {};
}
EventResult EventHandler::handleTouchEvent(const InputEvent &)
{
    return {};
}
EventResult EventHandler::handleContextMenuEvent(const InputEvent &)
{
    return {};
}

InputEventMapperBase::~InputEventMapperBase() = default;

int InputEventMapperBase::actionFor(int button, int modifiers) const
{
    for (const Mapping &m : m_mappings)
        if (m.button == button && m.modifiers == modifiers)
            return m.action;
    return -1;
}

}  // namespace GUI
}  // namespace Quarvex
