/*
 * Turns draw calls into recorded items, grouped in one pass per view, and also builds and
 * dispatches input events. The static draw functions look up the calling thread's current backend,
 * which a BackendScope installs, and drop the call when there is none. A recording backend writes
 * into its pass, refilling items left from an earlier log before it appends new ones. Label layers
 * are coloured pixel by pixel, and event handlers route an event by its kind to a handler that can
 * be overridden.
 */
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InputEvent.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {
namespace GL {

// Resets the item to a blank state, but clearing the vectors keeps their capacity, which is what
// makes refilling a used item cheaper than building one.
void DrawItem::clear()
{
    kind = PrimitiveKind::Points;
    space = Space::World;
    vertices.clear();
    colors.clear();
    size = 1.0f;
    text.clear();
    alignH = 0;
    alignV = 0;
    fontSize = 10;
    if (!image.isNull())
        image = QImage();
    volume.reset();
    labels.reset();
    tag.clear();
}

// A pass without items inherits those of the pass at the same position in the reused log. Setting
// spareFrom to 0 marks them all as leftovers: items before that index are recorded, items from it
// on are stale until next() hands them out.
DrawPass &DrawLog::beginPass(DrawPass pass)
{
    pass.labelLayers = pass.labelLayers || m_labelLayers;
    if (const std::size_t at = m_passes.size(); at < m_spare.size() && pass.items.empty()) {
        pass.items = std::move(m_spare[at]);
        pass.spareFrom = 0;
    }
    m_passes.push_back(std::move(pass));
    return m_passes.back();
}

// Lets go of images, volumes and labels while the items stay, with their vertices and text.
void DrawLog::release()
{
    for (DrawPass &pass : m_passes)
        for (DrawItem &item : pass.items) {
            if (!item.image.isNull())
                item.image = QImage();
            item.volume.reset();
            item.labels.reset();
        }
}

// Takes over the item lists by pass position and empties the given log. Spares from an earlier
// call that were not used are discarded.
void DrawLog::reuse(DrawLog &&last)
{
    m_spare.clear();
    m_spare.reserve(last.m_passes.size());
    for (DrawPass &pass : last.m_passes)
        m_spare.push_back(std::move(pass.items));
    last.m_passes.clear();
}

// Cuts off leftovers this frame did not refill: with 10 inherited and 7 recorded, spareFrom is 7
// and the last 3 go. The pass is complete only after this has run.
RecordingBackend::~RecordingBackend()
{
    if (m_pass.spareFrom < m_pass.items.size())
        m_pass.items.erase(m_pass.items.begin() + std::ptrdiff_t(m_pass.spareFrom),
                           m_pass.items.end());
    m_pass.spareFrom = std::size_t(-1);
}

void RecordingBackend::expect(std::size_t items)
{
    // The largest index stands for "no leftovers", so the minimum then gives the item count: 4
    // items and 6 expected reserve room for 10.
    const std::size_t recorded = std::min(m_pass.spareFrom, m_pass.items.size());
    m_pass.items.reserve(recorded + items);
}

// The returned item is blank. Use it before the next call, since appending may move the items in
// memory.
DrawItem &RecordingBackend::next()
{
    if (m_pass.spareFrom < m_pass.items.size()) {
        DrawItem &item = m_pass.items[m_pass.spareFrom++];
        item.clear();
        return item;
    }
    // Needed before appending: with 2 leftovers used up, spareFrom is 2, and a third item would
    // make the size 3, so the next call would take that new item for a leftover and clear it.
    m_pass.spareFrom = std::size_t(-1);
    return m_pass.items.emplace_back();
}

Backend::~Backend() = default;

Backend *&Backend::currentSlot()
{
    // One slot per thread, so a scope opened on one thread does not redirect drawing on another.
    thread_local Backend *current = nullptr;
    return current;
}

Backend *Backend::current()
{
    return currentSlot();
}

// Fallback that fills a temporary item and passes it to draw(). The context is read before this
// returns, so it may live on the caller's stack.
void Backend::record(void (*fill)(DrawItem &, const void *), const void *context)
{
    DrawItem item;
    fill(item, context);
    draw(std::move(item));
}

void Backend::drawLines(std::vector<Eigen::Vector3d> points, const QColor &color, float width,
                        PrimitiveKind kind, Space space, const std::string &tag)
{
    Backend *b = current();
    if (!b)
        return;
    // Bundles the arguments by reference, because the fill function is a plain function pointer
    // and cannot capture them.
    struct Call
    {
        std::vector<Eigen::Vector3d> &points;
        const QColor &color;
        float width;
        PrimitiveKind kind;
        Space space;
        const std::string &tag;
    } call{points, color, width, kind, space, tag};
    b->record(
        [](DrawItem &item, const void *context) {
            // The struct is const here, yet its points member refers to a non-const vector, so the
            // points can still be moved out below.
            const Call &c = *static_cast<const Call *>(context);
            item.kind = c.kind;
            item.space = c.space;
            // Copied into the room a reused item has, else taken over.
            if (c.points.size() <= item.vertices.capacity())
                item.vertices.assign(c.points.begin(), c.points.end());
            else
                item.vertices = std::move(c.points);
            item.colors.push_back(c.color);
            item.size = c.width;
            item.tag = c.tag;
        },
        &call);
}

void Backend::drawPoints(std::vector<Eigen::Vector3d> points, const QColor &color, float size,
                         Space space, const std::string &tag)
{
    // The point size travels in the width argument and ends up in the item's size.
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
    Backend *b = current();
    if (!b)
        return;
    struct Call
    {
        const std::string &text;
        const Eigen::Vector3d &anchor;
        const QColor &color;
        int alignH, alignV;
        Space space;
        const std::string &tag;
        int fontSize;
    } call{text, anchor, color, alignH, alignV, space, tag, fontSize};
    b->record(
        [](DrawItem &item, const void *context) {
            const Call &c = *static_cast<const Call *>(context);
            item.kind = PrimitiveKind::Text;
            item.space = c.space;
            item.vertices.push_back(c.anchor);
            item.colors.push_back(c.color);
            item.text = c.text;
            item.alignH = c.alignH;
            item.alignV = c.alignV;
            item.fontSize = c.fontSize;
            item.tag = c.tag;
        },
        &call);
}

// Remembers the backend it replaces, so nested scopes must end in reverse order of their creation.
BackendScope::BackendScope(Backend &backend)
    : m_previous(Backend::currentSlot())
{
    Backend::currentSlot() = &backend;
}

BackendScope::~BackendScope()
{
    Backend::currentSlot() = m_previous;
}

// Returns 0, fully transparent, outside the layer, for label 0 and for labels beyond the colour
// table.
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
    // Alpha is scaled like the colour channels, as premultiplied pixels require: at opacity 0.5 a
    // byte of 128 becomes 64.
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

InputEvent InputEvent::contextMenu(const Eigen::Vector2d &pos, int trigger)
{
    InputEvent e;
    e.kind = Kind::ContextMenu;
    e.type = trigger;
    e.pos = pos;
    return e;
}

// Looks through this menu's own entries and returns the first action with exactly this text, or
// null. The pointer refers into the entries.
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
    // Wheel events share the mouse handler, so an override has to check the kind before it reads
    // buttons or wheelDelta.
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

// Modifiers must match exactly, so a mapping without modifiers does not fire while one is held.
// The first match wins, and -1 means no mapping.
int InputEventMapperBase::actionFor(int button, int modifiers) const
{
    for (const Mapping &m : m_mappings)
        if (m.button == button && m.modifiers == modifiers)
            return m.action;
    return -1;
}

}  // namespace GUI
}  // namespace Quarvex
