/*
 * Lets the user drag a rectangle in a slice view and sets the window and level of the image from
 * the values under it. The constructor puts a hint, the shared rectangle object and the input hook
 * into the three slice views, and the destructor takes them out again. Input then arrives in
 * handle(), where a left press starts the drag, moves update it and the release samples the image.
 * Escape or a release leads to finish(), after which input is ignored.
 */
#include "views/annotation/WindowToSelection.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/Overlays.h>

#include <Qt>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarvex {

/// The dragged rectangle, drawn in the view it is dragged in.
class WindowToSelection::Rectangle final : public GlObject
{
public:
    explicit Rectangle(const WindowToSelection &mode)
        : m_mode(mode)
    {
        setAlwaysVisible(true);
    }
    void draw(const GlView &view) override
    {
        const auto rect = m_mode.dragRectangle();
        // The object is registered with all three slice views, so this check keeps it from being
        // drawn in the two where no drag is going on.
        if (!rect || !m_mode.m_dragView || &m_mode.m_dragView->glView() != &view)
            return;
        const Eigen::Vector2d a = rect->first, b = rect->second;
        GL::Backend::drawLines(
            {{a.x(), a.y(), 0}, {b.x(), a.y(), 0}, {b.x(), b.y(), 0}, {a.x(), b.y(), 0}},
            m_mode.m_color, 1.5f, GL::PrimitiveKind::LineLoop, GL::Space::Screen, typeName());
    }
    std::string typeName() const override { return "WindowToSelectionRectangle"; }

private:
    const WindowToSelection &m_mode;
};

const char *WindowToSelection::hintText()
{
    return "Left-click and drag to select a region\nfor optimized windowing, or press ESC to "
           "cancel.";
}

// An invalid hint colour falls back to yellow, for both the hint text and the rectangle.
WindowToSelection::WindowToSelection(GUI::RadiologyDisplay &display, const SharedImageSet &image,
                                     DisplayOptions2d &options, std::function<void()> finished,
                                     const QColor &hintColor)
    : m_display(display)
    , m_image(image)
    , m_options(options)
    , m_finished(std::move(finished))
    , m_input([this](const ToolInput &in) { return handle(in); }, true)
    , m_color(hintColor.isValid() ? hintColor : QColor(Qt::yellow))
    , m_rectangle(std::make_unique<Rectangle>(*this))
{
    bool shown = false;
    for (int plane = 0; plane < 3; ++plane) {
        GUI::View &view = display.sliceView(plane);
        view.glView().addObject(m_rectangle.get());
        auto overlay = std::make_unique<GUI::TextOverlay>(
            0, [](const GUI::View &) { return std::string(hintText()); }, m_color);
        // The hint starts out in the first view with a viewport of at least 1x1 pixels. With sizes
        // 0x0, 300x300 and 300x300, only the second view shows it until the mouse moves.
        const bool sized = view.viewport().width() >= 1 && view.viewport().height() >= 1;
        overlay->setVisible(sized && !shown);
        shown = shown || sized;
        // Ownership of the overlay moves to the view; the pointer kept in m_hints serves to toggle
        // and remove it.
        GUI::ViewOverlay *placed = view.addOverlay(std::move(overlay), GUI::View::TopRight);
        m_input.install(view);
        m_hints.push_back({&view, placed});
    }
}

// Input is unhooked first so that no event reaches handle() during the teardown. The views hold
// only a plain pointer to the rectangle, so it has to leave each of them before m_rectangle is
// destroyed.
WindowToSelection::~WindowToSelection()
{
    m_input.uninstall();
    for (Hint &hint : m_hints) {
        hint.view->removeOverlay(hint.overlay);
        hint.view->glView().removeObject(m_rectangle.get());
    }
}

std::optional<std::pair<Eigen::Vector2d, Eigen::Vector2d>> WindowToSelection::dragRectangle() const
{
    // Escape during a drag leaves m_dragView set, so m_active is tested as well.
    if (!m_active || !m_dragView)
        return std::nullopt;
    // Taking the minimum and maximum per axis orders the corners whichever way the user drags.
    return std::make_pair(m_start.cwiseMin(m_current), m_start.cwiseMax(m_current));
}

std::optional<std::pair<double, double>>
WindowToSelection::windowLevelFromPoints(const SharedImage &image,
                                         const std::vector<Eigen::Vector3d> &points)
{
    const MemImage *mem = image.mem();
    if (!mem)
        return std::nullopt;
    const ImageDescriptor &d = image.descriptor();
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Eigen::Vector3d &world : points) {
        const Eigen::Vector3d p = image.worldToPixel(world);
        // Rounds to the nearest voxel before the range test, so an index of -0.4 counts as voxel 0
        // while -0.5 becomes -1 and is skipped.
        const int x = int(std::lround(p.x())), y = int(std::lround(p.y())),
                  z = int(std::lround(p.z()));
        if (x < 0 || y < 0 || z < 0 || x >= d.width || y >= d.height || z >= d.slices)
            continue;
        const double v = mem->valueAt(x, y, z);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Both limits keep their infinite start values when no voxel was read.
    if (lo > hi)
        return std::nullopt;
    // Values from -100 to 300 give window 400 and level 100. A uniform region gets a window of
    // 1e-6 instead of zero.
    return std::make_pair(std::max(hi - lo, 1e-6), (hi + lo) / 2.0);
}

bool WindowToSelection::handle(const ToolInput &in)
{
    using Type = ToolInput::Type;
    if (!m_active)
        return false;
    if (in.isKey()) {
        if (in.isKeyPress() && in.key == Qt::Key_Escape) {
            finish();
            return true;
        }
        return false;
    }
    GUI::View &view = *in.view;
    // Only the hint of the event's own view changes, and a redraw is requested only when its
    // visibility does. The event is not used up here, so a move still reaches the drag code below.
    for (Hint &hint : m_hints) {
        if (hint.view != &view || (in.type != Type::Move && in.type != Type::Leave))
            continue;
        const bool show = in.type == Type::Move;
        if (hint.overlay->visible() != show) {
            hint.overlay->setVisible(show);
            m_display.update();
        }
    }
    const Eigen::Vector2d pos = in.pos;
    if (in.type == Type::Press && in.button == GUI::InputEvent::Left) {
        m_dragView = &view;
        m_start = m_current = pos;
        return true;
    }
    if (in.type == Type::Move && m_dragView == &view) {
        m_current = pos;
        m_display.update();
        return true;
    }
    if (in.type == Type::Release && m_dragView == &view) {
        const GL::ViewState state = view.glView().viewState();
        // One sample is taken per pixel, both edges included: a drag between (10, 20) and (12, 21)
        // gives 3 x 2 = 6 points. A click without movement gives a single point.
        const Eigen::Vector2d a = m_start.cwiseMin(pos), b = m_start.cwiseMax(pos);
        std::vector<Eigen::Vector3d> points;
        for (double y = a.y(); y <= b.y(); y += 1.0)
            for (double x = a.x(); x <= b.x(); x += 1.0)
                points.push_back(state.unproject(x, y, 0.5));
        if (const SharedImage *image = m_image.get())
            if (const auto wl = windowLevelFromPoints(*image, points)) {
                m_options.setWindow(wl->first);
                m_options.setLevel(wl->second);
            }
        m_dragView = nullptr;
        finish();
        return true;
    }
    // While a drag is running, other mouse events are reported as used, including those from the
    // other views.
    return m_dragView != nullptr;
}

void WindowToSelection::finish()
{
    if (!m_active)
        return;
    // Cleared before the callback runs, so a nested call to finish() returns at once and the
    // callback sees isActive() as false.
    m_active = false;
    m_display.update();
    if (m_finished)
        m_finished();
}

}  // namespace Quarvex
