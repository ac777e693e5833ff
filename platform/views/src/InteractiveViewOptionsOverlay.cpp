/*
 * Draws a small button in a view and, on a left press inside it, hands the event to a process-wide
 * opener callback. draw() has to run before a press can hit, because it stores the rectangle that
 * handleInputEvent() tests. The default creator and the opener are shared between overlays and
 * guarded by one mutex.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>
#include <Quarvex/Views/Overlays.h>

#include <mutex>

namespace Quarvex::GUI {

namespace {

struct Hooks
{
    std::mutex mutex;
    InteractiveViewOptionsOverlay::WidgetCreator defaultCreator;
    InteractiveViewOptionsOverlay::Opener opener;
};

Hooks &hooks()
{
    static Hooks h;
    return h;
}

}  // namespace

InteractiveViewOptionsOverlay::InteractiveViewOptionsOverlay(View &view)
    : m_view(view)
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    // Copied once at construction, so a later setDefaultCreator() reaches only overlays built
    // after it.
    m_creator = hooks().defaultCreator;
    m_view.addViewObject(this);
}

InteractiveViewOptionsOverlay::~InteractiveViewOptionsOverlay()
{
    // Unregisters from the view, which therefore has to outlive the overlay.
    m_view.removeViewObject(this);
}

int InteractiveViewOptionsOverlay::type() const
{
    return RadiologyViewOverlays::DisplayOptionsButton;
}

void InteractiveViewOptionsOverlay::draw(const View &view, const Eigen::Vector2d &anchor,
                                         int alignH, int alignV)
{
    const double s = kButtonSize;
    // A positive alignH puts the button's right edge on the anchor, zero centres the button there,
    // and a negative one puts its left edge there.
    const double x = alignH > 0 ? anchor.x() - s : (alignH == 0 ? anchor.x() - s / 2 : anchor.x());
    const double y = alignV < 0 ? anchor.y() - s : anchor.y();
    m_rect = QRectF(x, y, s, s);
    if (!view.primaryData() || !m_creator)
        return;
    const QColor colour(220, 220, 220);
    GL::Backend::drawLines({{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}, {x, y + s, 0}}, colour,
                           1.0f, GL::PrimitiveKind::LineLoop, GL::Space::Screen, "overlay");
    std::vector<Eigen::Vector3d> bars;
    for (int i = 1; i <= 3; ++i) {
        const double by = y + s * i / 4.0;
        bars.push_back({x + 4, by, 0});
        bars.push_back({x + s - 4, by, 0});
    }
    GL::Backend::drawLines(std::move(bars), colour, 1.5f, GL::PrimitiveKind::Lines,
                           GL::Space::Screen, "overlay");
}

EventResult InteractiveViewOptionsOverlay::handleInputEvent(const InputEvent &event, GlView &)
{
    EventResult result;
    if (!visible() || event.kind != InputEvent::Kind::Mouse || event.type != InputEvent::Press
        || event.button != InputEvent::Left || m_rect.isEmpty() || !m_creator
        || !m_view.primaryData() || !m_rect.contains(event.pos.x(), event.pos.y()))
        return result;
    // The opener is copied under the lock and called after the lock is released. The callback can
    // then call setOpener() or build another overlay without blocking on this mutex, which is not
    // recursive.
    Opener opener;
    {
        std::lock_guard<std::mutex> lock(hooks().mutex);
        opener = hooks().opener;
    }
    if (!opener)
        return result;
    opener(*this, m_view, event);
    result.consumed = true;
    return result;
}

void InteractiveViewOptionsOverlay::setDefaultCreator(WidgetCreator creator)
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().defaultCreator = std::move(creator);
}

void InteractiveViewOptionsOverlay::setOpener(Opener opener)
{
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hooks().opener = std::move(opener);
}

}  // namespace Quarvex::GUI
