#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/Slice.h>

#include <Eigen/Core>

namespace Quarvex {

namespace GUI {
class SliceView;
class VolumeView;
}  // namespace GUI

/// Points the callback of the first top-level action "Reset" of the result's menu at `signal`;
/// menus without one (also with "Reset" only in a sub-menu) stay as they are.
void redirectResetAction(GUI::EventResult &result, Signal<> &signal);

/// The annotation view's handler of a slice view: the default navigation with its own button
/// layout, a double-click signal with the world point, and the context menu's "Reset" turned
/// into a request to reset all views.
class Interaction2D : public GUI::SliceViewDefaultEventHandler
{
public:
    explicit Interaction2D(GUI::SliceView &view);
    ~Interaction2D() override;

    Slice slice() const;
    /// The standard slice of the view's anatomical plane.
    Slice originalSlice() const;
    void setSlice(const Slice &slice);
    Eigen::Vector3d center() const;
    /// Moves the slice to `center`, keeping its orientation.
    void setCenter(const Eigen::Vector3d &center);
    double zoom() const;
    double scale() const;
    void setZoom(double zoom);
    void setScale(double scale);
    int width() const;
    int height() const;

    Signal<> resetRequested;
    Signal<Eigen::Vector3d> pointDoubleClicked;

protected:
    GUI::EventResult handleMouseEvent(const GUI::InputEvent &event) override;
    GUI::EventResult handleContextMenuEvent(const GUI::InputEvent &event) override;

private:
    GlSliceView *m_glView;
    GlSlice *m_glSlice;
};

/// The annotation view's handler of the 3D view (see Interaction2D).
class Interaction3D : public GUI::VolumeViewDefaultEventHandler
{
public:
    explicit Interaction3D(GUI::VolumeView &view);
    ~Interaction3D() override;

    Eigen::Matrix4d matrix() const;
    /// Clears the navigation's pan and rotation, then sets the camera pose.
    void setMatrix(const Eigen::Matrix4d &matrix);
    void setInteractionCenter(const Eigen::Vector3d &center);

    Signal<> resetRequested;
    Signal<Eigen::Vector3d> pointDoubleClicked;

protected:
    GUI::EventResult handleMouseEvent(const GUI::InputEvent &event) override;
    GUI::EventResult handleContextMenuEvent(const GUI::InputEvent &event) override;

private:
    GlVolumeView *m_glView;
};

}  // namespace Quarvex
