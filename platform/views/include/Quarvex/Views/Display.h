#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/View.h>

#include <QColor>
#include <QSize>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

namespace GL {
class DrawLog;
}

namespace GUI {

class Display;

/// Places a display's views in its area.
class DisplayLayouter
{
public:
    virtual ~DisplayLayouter();
    /// Sets every view's viewport; views left out get an empty one.
    virtual void layout(Display &display, const QSize &size) = 0;
};

/// Shows the visible views that have data they accept (2D data: the 2D view; volumes: the
/// slice views and the 3D view); without any data, every visible view. One maximised view
/// takes the whole area. Mode 0 is an automatic grid, 1 one row, 2 one column.
class DisplayAutoLayouter final : public DisplayLayouter
{
public:
    void layout(Display &display, const QSize &size) override;
    void setMaximizedView(View *view) { m_maximized = view; }
    View *maximizedView() const { return m_maximized; }
    void setLayoutMode(int mode) { m_mode = mode; }
    int layoutMode() const { return m_mode; }
    /// Gap between views in pixels.
    void setSpacing(int spacing) { m_spacing = spacing; }

private:
    View *m_maximized = nullptr;
    int m_mode = 0;
    int m_spacing = 2;
};

/// A set of views sharing one drawing area.
class Display
{
public:
    Display();
    virtual ~Display();
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    const std::vector<std::unique_ptr<View>> &views() const { return m_views; }
    View *view(int index) const;
    View *addView(std::unique_ptr<View> view);
    void removeAllViews();

    DisplayLayouter *layouter() const { return m_layouter.get(); }
    void setLayouter(std::unique_ptr<DisplayLayouter> layouter);
    /// The auto layouter when it is the display's layouter, else null.
    DisplayAutoLayouter *autoLayouter() const;

    std::optional<QColor> backgroundColor() const { return m_background; }
    void setBackgroundColor(std::optional<QColor> color);

    QSize size() const { return m_size; }
    void resize(const QSize &size);
    /// Lays the views out again (after visibility or data changes).
    void relayout();

    /// Shows the set in every view that accepts it.
    void showData(SharedImageSet *set);
    void hideData(SharedImageSet *set);

    /// Asks the hosting widget to repaint.
    void update();
    /// Records every laid-out view into one pass each, in view order.
    void render(GL::DrawLog &log) const;
    /// The view whose viewport holds the display pixel, or null.
    View *viewAt(int x, int y) const;

    Signal<> signalUpdateRequested;

private:
    std::vector<std::unique_ptr<View>> m_views;
    std::unique_ptr<DisplayLayouter> m_layouter;
    std::optional<QColor> m_background;
    QSize m_size;
};

/// The radiology display: exactly five views, in this order: the 2D view, the axial, sagittal
/// and coronal slice views, and the 3D view.
class RadiologyDisplay final : public Display
{
public:
    RadiologyDisplay();
    SliceView &view2D() const;
    SliceView &sliceView(int plane) const;
    VolumeView &view3D() const;
};

}  // namespace GUI
}  // namespace Quarvex
