#pragma once

#include <Quarvex/Views/Display.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImageSet;
class GlObject;

/// Light, copyable handle on one view; a default-constructed adapter has no view and every
/// call does nothing (returns empty values).
class InteractiveViewAdapter
{
public:
    InteractiveViewAdapter() = default;
    explicit InteractiveViewAdapter(GUI::View *view)
        : m_view(view)
    {
    }
    GUI::View *view() const { return m_view; }
    explicit operator bool() const { return m_view != nullptr; }

    /// Draws the object in the view; an InteractiveObject also gets the view's input.
    void addObject(GlObject *object) const;
    void removeObject(GlObject *object) const;
    /// The view's handlers in dispatch order.
    std::vector<GUI::EventHandler *> interactions() const;
    void addEventHandler(std::unique_ptr<GUI::EventHandler> handler, int priority = 0) const;
    std::unique_ptr<GUI::EventHandler> removeEventHandler(GUI::EventHandler *handler) const;
    void setVisibleData(std::vector<SharedImageSet *> data) const;
    std::vector<SharedImageSet *> visibleData() const;
    void showData(SharedImageSet *data) const;
    void hideData(SharedImageSet *data) const;
    bool acceptsData(const SharedImageSet &data) const;
    bool isVisible() const;
    void setVisible(bool visible) const;

    bool operator==(const InteractiveViewAdapter &o) const { return m_view == o.m_view; }

private:
    GUI::View *m_view = nullptr;
};

/// The 2D view's adapter with its blend factor of related data.
class ImageView2DAdapter : public InteractiveViewAdapter
{
public:
    using InteractiveViewAdapter::InteractiveViewAdapter;
    double blendFactor() const { return m_blend; }
    void setBlendFactor(double f) { m_blend = f; }

private:
    double m_blend = 0.5;
};

/// The three slice views of a volume group.
class ViewGroupAdapter
{
public:
    explicit ViewGroupAdapter(std::vector<InteractiveViewAdapter> mpr)
        : m_mpr(std::move(mpr))
    {
    }
    const std::vector<InteractiveViewAdapter> &mprViews() const { return m_mpr; }
    /// The point where the slice planes meet; nothing when fewer than three views or when two
    /// planes are parallel.
    std::optional<Eigen::Vector3d> intersectionCenter() const;

private:
    std::vector<InteractiveViewAdapter> m_mpr;
};

/// Light, copyable handle on a display; default-constructed it has no views.
class DisplayWidgetMultiAdapter
{
public:
    /// Bits of the view filter; 0 means every view.
    enum ViewFilter : int { Views2D = 1, SliceViews = 2, Views3D = 4 };

    DisplayWidgetMultiAdapter() = default;
    explicit DisplayWidgetMultiAdapter(GUI::Display *display)
        : m_display(display)
    {
    }
    GUI::Display *display() const { return m_display; }

    InteractiveViewAdapter view2D(int i = 0) const;
    InteractiveViewAdapter viewSlice(int i = 0) const;
    InteractiveViewAdapter view3D(int i = 0) const;
    int number2DViews() const;
    int numberSliceViews() const;
    int number3DViews() const;
    std::vector<InteractiveViewAdapter> views(int filter = 0) const;
    /// Views (of the filter) that show `data`.
    std::vector<InteractiveViewAdapter> dataViews(const SharedImageSet *data, int filter = 0) const;
    /// Group `i` of slice views (three per group, in display order).
    std::optional<ViewGroupAdapter> viewGroup(int i) const;

    void show2DView(bool show) const;
    void showMPRViews(bool show) const;
    void show3DView(bool show) const;
    void setLayoutMode(int mode) const;
    void update() const;

private:
    std::vector<GUI::View *> ofKind(int kind) const;
    GUI::Display *m_display = nullptr;
};

namespace Seg {

/// Moves the slices of every slice view (except `except`) so that they pass through `point`,
/// keeping their orientation. With `onlyVolumeViews`, the 2D view is left alone; with `data`,
/// only views showing it move.
void centerSliceViewsAt(const DisplayWidgetMultiAdapter &display, const Eigen::Vector3d &point,
                        const GUI::View *except = nullptr, bool onlyVolumeViews = true,
                        const SharedImageSet *data = nullptr);

}  // namespace Seg
}  // namespace Quarvex
