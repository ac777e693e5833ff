/*
 * Keeps an ordered list of views, places them in the display's area and records a frame from them.
 * Changes to the size, the layouter or the shown data go through relayout(), where the layouter
 * gives viewports to the views that should appear and leaves the rest empty. render() and viewAt()
 * then treat an empty viewport as a hidden view. The radiology variant fills the list with a fixed
 * set of views that its accessors find again by index.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::GUI {

DisplayLayouter::~DisplayLayouter() = default;

void DisplayAutoLayouter::layout(Display &display, const QSize &size)
{
    std::vector<View *> shown;
    // Data in a single view is enough to switch the whole display from its empty arrangement to
    // the data arrangement.
    bool anyData = false;
    for (const auto &v : display.views())
        anyData = anyData || !v->visibleData().empty();
    for (const auto &v : display.views()) {
        // The viewport is emptied first, so a view that is passed over below, or an early return,
        // leaves no old rectangle behind.
        v->setViewport({});
        if (!v->isVisible())
            continue;
        const bool hasData = std::any_of(v->visibleData().begin(), v->visibleData().end(),
                                         [&](SharedImageSet *s) { return v->acceptsData(*s); });
        // With data somewhere, a view needs visible data it accepts. With none, the visible views
        // other than View2D are laid out.
        if (anyData ? hasData : v->kind() != View::View2D)
            shown.push_back(v.get());
    }
    // A maximized view that did not qualify above is ignored, and the normal grid is used.
    if (m_maximized && std::find(shown.begin(), shown.end(), m_maximized) != shown.end())
        shown = {m_maximized};
    if (shown.empty() || size.isEmpty())
        return;
    const int n = int(shown.size());
    int cols = n, rows = 1;
    if (m_mode == 2) {
        cols = 1;
        rows = n;
    } else if (m_mode == 0) {
        // Near-square grid: 5 views give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows, the last
        // cell staying empty.
        cols = int(std::ceil(std::sqrt(double(n))));
        rows = (n + cols - 1) / cols;
    }
    const int s = n > 1 ? m_spacing : 0;
    for (int i = 0; i < n; ++i) {
        const int c = i % cols, r = i / cols;
        // Widening the area by one gap before dividing puts the last edge exactly on the border.
        // For width 100, gap 4 and 2 columns, the cells span 0 to 48 and 52 to 100.
        const int x0 = c * (size.width() + s) / cols, x1 = (c + 1) * (size.width() + s) / cols - s;
        const int y0 = r * (size.height() + s) / rows,
                  y1 = (r + 1) * (size.height() + s) / rows - s;
        shown[size_t(i)]->setViewport(QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)));
    }
}

Display::Display()
    : m_layouter(std::make_unique<DisplayAutoLayouter>())
{
}

Display::~Display() = default;

View *Display::view(int index) const
{
    return index >= 0 && index < int(m_views.size()) ? m_views[size_t(index)].get() : nullptr;
}

View *Display::addView(std::unique_ptr<View> view)
{
    if (!view)
        return nullptr;
    view->signalChanged.connect([this] { update(); });
    m_views.push_back(std::move(view));
    relayout();
    return m_views.back().get();
}

void Display::removeAllViews()
{
    // The layouter holds a plain pointer to the maximized view, so it must be dropped before the
    // views are destroyed.
    if (auto *a = autoLayouter())
        a->setMaximizedView(nullptr);
    m_views.clear();
    update();
}

void Display::setLayouter(std::unique_ptr<DisplayLayouter> layouter)
{
    m_layouter = std::move(layouter);
    relayout();
}

DisplayAutoLayouter *Display::autoLayouter() const
{
    return dynamic_cast<DisplayAutoLayouter *>(m_layouter.get());
}

void Display::setBackgroundColor(std::optional<QColor> color)
{
    m_background = color;
    update();
}

void Display::resize(const QSize &size)
{
    if (size == m_size)
        return;
    m_size = size;
    relayout();
}

void Display::relayout()
{
    // A null layouter is accepted; the views then keep the viewports they had.
    if (m_layouter)
        m_layouter->layout(*this, m_size);
    update();
}

void Display::showData(SharedImageSet *set)
{
    if (!set)
        return;
    for (const auto &v : m_views)
        if (v->acceptsData(*set))
            v->showData(set);
    relayout();
}

void Display::hideData(SharedImageSet *set)
{
    for (const auto &v : m_views)
        v->hideData(set);
    // A view may have lost its last data, which can change who takes part in the layout.
    relayout();
}

void Display::update()
{
    signalUpdateRequested.emitSignal();
}

void Display::render(GL::DrawLog &log) const
{
    for (const auto &v : m_views) {
        if (v->viewport().isEmpty())
            continue;
        GL::DrawPass pass;
        pass.viewName = v->name();
        pass.viewKind = int(v->kind());
        pass.viewport = v->viewport();
        pass.background = m_background.value_or(QColor(Qt::black));
        pass.state = v->glView().viewState();
        // The reference points into the log's pass list and is used only until the next
        // beginPass().
        GL::DrawPass &recorded = log.beginPass(std::move(pass));
        GL::RecordingBackend backend(recorded);
        // Declared after the backend, so it is destroyed first: the previous backend is current
        // again before this one trims its pass.
        GL::BackendScope scope(backend);
        v->draw();
    }
}

View *Display::viewAt(int x, int y) const
{
    for (const auto &v : m_views)
        if (!v->viewport().isEmpty() && v->viewport().contains(x, y))
            return v.get();
    return nullptr;
}

RadiologyDisplay::RadiologyDisplay()
{
    // The order is a contract: view2D() reads index 0, sliceView() 1 to 3 and view3D() 4.
    addView(std::make_unique<SliceView>("2D", Slice::Axial, false));
    addView(std::make_unique<SliceView>("Axial", Slice::Axial, true));
    addView(std::make_unique<SliceView>("Sagittal", Slice::Sagittal, true));
    addView(std::make_unique<SliceView>("Coronal", Slice::Coronal, true));
    addView(std::make_unique<VolumeView>("3D"));
    // The slice views of volumes show where the other two cut them; the 3D view can outline
    // all three.
    SliceView *const slices[3] = {&sliceView(0), &sliceView(1), &sliceView(2)};
    for (SliceView *own : slices) {
        std::vector<SliceView *> others;
        for (SliceView *other : slices)
            if (other != own)
                others.push_back(other);
        own->setIntersectingViews(std::move(others));
    }
    view3D().setSliceViews({slices[0], slices[1], slices[2]});
}

SliceView &RadiologyDisplay::view2D() const
{
    return static_cast<SliceView &>(*view(0));
}

SliceView &RadiologyDisplay::sliceView(int plane) const
{
    // Planes out of range are clamped, so -1 gives the axial view and 7 the coronal one.
    return static_cast<SliceView &>(*view(1 + std::clamp(plane, 0, 2)));
}

VolumeView &RadiologyDisplay::view3D() const
{
    return static_cast<VolumeView &>(*view(4));
}

}  // namespace Quarvex::GUI
