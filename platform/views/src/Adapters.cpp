/*
 * Wraps views and the display that holds them in small const handles that forward each call, and
 * that do nothing or return an empty result when no view or display is behind them. The display
 * adapter reads the list of views afresh for each query, so an index counts the views of one kind
 * in list order and may mean another view once that list changes. Slice views are also handed out
 * in groups of three, whose planes can be intersected in one point. The closing function goes the
 * other way and moves the slice planes through a given point.
 */
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/LU>

#include <algorithm>

namespace Quarvex {

void InteractiveViewAdapter::addObject(GlObject *object) const
{
    if (!m_view)
        return;
    // An interactive object is drawn and also takes the view's input.
    if (auto *interactive = dynamic_cast<InteractiveObject *>(object))
        interactive->install(*m_view);
    else
        m_view->glView().addObject(object);
}

void InteractiveViewAdapter::removeObject(GlObject *object) const
{
    if (!m_view)
        return;
    // The type test must match the one in addObject(), so that an object that was installed is
    // also uninstalled and a plain one leaves the view's object list.
    if (auto *interactive = dynamic_cast<InteractiveObject *>(object))
        interactive->uninstall(*m_view);
    else
        m_view->glView().removeObject(object);
}

std::vector<GUI::EventHandler *> InteractiveViewAdapter::interactions() const
{
    return m_view ? m_view->eventHandlers() : std::vector<GUI::EventHandler *>{};
}

void InteractiveViewAdapter::addEventHandler(std::unique_ptr<GUI::EventHandler> handler,
                                             int priority) const
{
    // The handler is taken by value, so without a view it is destroyed when this call returns; a
    // raw pointer the caller kept to it then dangles.
    if (m_view)
        m_view->addEventHandler(std::move(handler), priority);
}

std::unique_ptr<GUI::EventHandler>
InteractiveViewAdapter::removeEventHandler(GUI::EventHandler *handler) const
{
    return m_view ? m_view->removeEventHandler(handler) : nullptr;
}

void InteractiveViewAdapter::setVisibleData(std::vector<SharedImageSet *> data) const
{
    if (m_view)
        m_view->setVisibleData(std::move(data));
}

std::vector<SharedImageSet *> InteractiveViewAdapter::visibleData() const
{
    return m_view ? m_view->visibleData() : std::vector<SharedImageSet *>{};
}

void InteractiveViewAdapter::showData(SharedImageSet *data) const
{
    if (m_view)
        m_view->showData(data);
}

void InteractiveViewAdapter::hideData(SharedImageSet *data) const
{
    if (m_view)
        m_view->hideData(data);
}

bool InteractiveViewAdapter::acceptsData(const SharedImageSet &data) const
{
    return m_view && m_view->acceptsData(data);
}

bool InteractiveViewAdapter::isVisible() const
{
    return m_view && m_view->isVisible();
}

void InteractiveViewAdapter::setVisible(bool visible) const
{
    if (m_view)
        m_view->setVisible(visible);
}

// Finds the point shared by the planes of the first three views by solving one equation per plane,
// normal · x = normal · center. Planes facing x, y and z through (10,0,0), (0,20,0) and (0,0,30)
// give b = (10,20,30) and thus the point (10,20,30).
std::optional<Eigen::Vector3d> ViewGroupAdapter::intersectionCenter() const
{
    if (m_mpr.size() < 3)
        return std::nullopt;
    Eigen::Matrix3d a;
    Eigen::Vector3d b;
    for (int i = 0; i < 3; ++i) {
        // The cast yields null both for an adapter without a view and for a view that is no slice
        // view; either one leaves the system incomplete.
        auto *view = dynamic_cast<GUI::SliceView *>(m_mpr[size_t(i)].view());
        if (!view)
            return std::nullopt;
        const Slice &s = view->glSliceView().slice().slice();
        a.row(i) = s.normal().transpose();
        b[i] = s.normal().dot(s.center());
    }
    Eigen::FullPivLU<Eigen::Matrix3d> lu(a);
    // If two of the planes are parallel, or all three share a direction, there is no single common
    // point and the matrix has no inverse.
    if (!lu.isInvertible())
        return std::nullopt;
    return lu.solve(b);
}

// Returns borrowed pointers in the display's own order; the display's list keeps the ownership, so
// they should not be stored beyond the views' lifetime.
std::vector<GUI::View *> DisplayWidgetMultiAdapter::ofKind(int kind) const
{
    std::vector<GUI::View *> out;
    if (m_display)
        for (const auto &v : m_display->views())
            if (int(v->kind()) == kind)
                out.push_back(v.get());
    return out;
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::view2D(int i) const
{
    const auto v = ofKind(GUI::View::View2D);
    // An index out of range gives an adapter without a view, whose calls do nothing, so callers
    // need no bounds check of their own.
    return InteractiveViewAdapter(i >= 0 && i < int(v.size()) ? v[size_t(i)] : nullptr);
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::viewSlice(int i) const
{
    const auto v = ofKind(GUI::View::SliceOfVolume);
    return InteractiveViewAdapter(i >= 0 && i < int(v.size()) ? v[size_t(i)] : nullptr);
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::view3D(int i) const
{
    const auto v = ofKind(GUI::View::View3D);
    return InteractiveViewAdapter(i >= 0 && i < int(v.size()) ? v[size_t(i)] : nullptr);
}

int DisplayWidgetMultiAdapter::number2DViews() const
{
    return int(ofKind(GUI::View::View2D).size());
}

int DisplayWidgetMultiAdapter::numberSliceViews() const
{
    return int(ofKind(GUI::View::SliceOfVolume).size());
}

int DisplayWidgetMultiAdapter::number3DViews() const
{
    return int(ofKind(GUI::View::View3D).size());
}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::views(int filter) const
{
    std::vector<InteractiveViewAdapter> out;
    if (!m_display)
        return out;
    for (const auto &v : m_display->views()) {
        // Every kind other than View2D and SliceOfVolume counts as Views3D here.
        const int bit = v->kind() == GUI::View::View2D
                            ? Views2D
                            : (v->kind() == GUI::View::SliceOfVolume ? SliceViews : Views3D);
        // A filter of 0 means no restriction; otherwise the bits can be combined to ask for
        // several kinds at once.
        if (filter == 0 || (filter & bit))
            out.emplace_back(v.get());
    }
    return out;
}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::dataViews(const SharedImageSet *data,
                                                                         int filter) const
{
    std::vector<InteractiveViewAdapter> out;
    for (const auto &v : views(filter)) {
        const auto shown = v.visibleData();
        // Data sets are compared by address, so a copy with the same content does not match.
        if (std::find(shown.begin(), shown.end(), data) != shown.end())
            out.push_back(v);
    }
    return out;
}

std::optional<ViewGroupAdapter> DisplayWidgetMultiAdapter::viewGroup(int i) const
{
    const auto slices = ofKind(GUI::View::SliceOfVolume);
    // Only complete groups count: with seven slice views, groups 0 and 1 use views 0 to 5, while
    // group 2 would need nine and gives nothing. The sign is tested first because a negative i
    // would turn into a huge size_t.
    if (i < 0 || size_t(i) * 3 + 3 > slices.size())
        return std::nullopt;
    std::vector<InteractiveViewAdapter> group;
    for (size_t k = 0; k < 3; ++k)
        group.emplace_back(slices[size_t(i) * 3 + k]);
    return ViewGroupAdapter(std::move(group));
}

void DisplayWidgetMultiAdapter::show2DView(bool show) const
{
    for (GUI::View *v : ofKind(GUI::View::View2D))
        v->setVisible(show);
    // One relayout after the loop, so the layout is worked out with the final visibility of all
    // these views.
    if (m_display)
        m_display->relayout();
}

void DisplayWidgetMultiAdapter::showMPRViews(bool show) const
{
    for (GUI::View *v : ofKind(GUI::View::SliceOfVolume))
        v->setVisible(show);
    if (m_display)
        m_display->relayout();
}

void DisplayWidgetMultiAdapter::show3DView(bool show) const
{
    for (GUI::View *v : ofKind(GUI::View::View3D))
        v->setVisible(show);
    if (m_display)
        m_display->relayout();
}

void DisplayWidgetMultiAdapter::setLayoutMode(int mode) const
{
    if (!m_display)
        return;
    // A display may have no auto layouter; the relayout below happens either way.
    if (auto *a = m_display->autoLayouter())
        a->setLayoutMode(mode);
    m_display->relayout();
}

void DisplayWidgetMultiAdapter::update() const
{
    if (m_display)
        m_display->update();
}

namespace Seg {

void centerSliceViewsAt(const DisplayWidgetMultiAdapter &display, const Eigen::Vector3d &point,
                        const GUI::View *except, bool onlyVolumeViews, const SharedImageSet *data)
{
    const int filter
        = onlyVolumeViews
              ? DisplayWidgetMultiAdapter::SliceViews
              : (DisplayWidgetMultiAdapter::SliceViews | DisplayWidgetMultiAdapter::Views2D);
    // Given a data set, only the views that show it are moved; without one, all views that pass
    // the filter are.
    const auto views = data ? display.dataViews(data, filter) : display.views(filter);
    for (const InteractiveViewAdapter &a : views) {
        auto *view = dynamic_cast<GUI::SliceView *>(a.view());
        if (!view || view == except)
            continue;
        // The slice is copied, changed and handed back, so the view's slice object receives the
        // finished plane through setSlice() in one step.
        GlSlice &gl = view->glSliceView().slice();
        Slice s = gl.slice();
        s.setCenter(point);
        gl.setSlice(s);
    }
}

}  // namespace Seg
}  // namespace Quarvex
