#pragma once

#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <Eigen/Core>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Quarvex::Seg {

/// A mouse tool's presence in one view: takes the view's mouse input before the camera handlers
/// and hands the left press, every move and the left release to the tool as world points
/// (`Tool::press`, `move` and `release`, each true when the tool used the event), and the
/// pointer leaving the view (`Tool::leave`), unless the tool's host hands it the input itself
/// (`Tool::takesViewInput` false). Subclasses draw the tool's preview.
template <class Tool> class ToolViewHook : public GlObject, public GUI::ViewObject
{
public:
    ToolViewHook(Tool &tool, GUI::View &view)
        : m_tool(tool)
        , m_view(view)
    {
        setAlwaysVisible(true);
        m_view.glView().addObject(this);
        m_view.addViewObject(this);
    }
    ~ToolViewHook() override
    {
        m_view.removeViewObject(this);
        m_view.glView().removeObject(this);
    }

    GUI::EventResult handleInputEvent(const GUI::InputEvent &event, GlView &glView) override
    {
        using GUI::InputEvent;
        if (event.kind != InputEvent::Kind::Mouse || !m_tool.takesViewInput())
            return {};
        if (event.type == InputEvent::Leave) {
            m_tool.leave(m_view);
            return {};
        }
        const Eigen::Vector3d world
            = glView.viewState().unproject(event.pos.x(), event.pos.y(), 0.5);
        bool used = false;
        switch (event.type) {
        case InputEvent::Press:
            if (event.button == InputEvent::Left)
                used = m_tool.press(world, m_view);
            break;
        case InputEvent::Move:
            used = m_tool.move(world, (event.buttons & InputEvent::Left) != 0, m_view);
            break;
        case InputEvent::Release:
            if (event.button == InputEvent::Left)
                used = m_tool.release(world, m_view);
            break;
        default:
            break;
        }
        return used ? GUI::EventResult::accept() : GUI::EventResult::ignore();
    }

protected:
    Tool &m_tool;
    GUI::View &m_view;
};

/// One hook per view, owned by the tool.
template <class Hook>
using ToolViewHooks = std::vector<std::pair<GUI::View *, std::unique_ptr<Hook>>>;

/// Puts a hook on each of the display's 2D and slice views that has none yet.
template <class Hook, class Tool>
void hookSliceViews(Tool &tool, const DisplayWidgetMultiAdapter &display,
                    ToolViewHooks<Hook> &hooks)
{
    for (const InteractiveViewAdapter &adapter : display.views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews)) {
        GUI::View *view = adapter.view();
        const bool hooked = std::any_of(hooks.begin(), hooks.end(),
                                        [&](const auto &h) { return h.first == view; });
        if (view && !hooked)
            hooks.emplace_back(view, std::make_unique<Hook>(tool, *view));
    }
}

}  // namespace Quarvex::Seg
