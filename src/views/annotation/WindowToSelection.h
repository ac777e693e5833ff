#pragma once

#include "views/annotation/ToolInput.h"

#include <Quarvex/Views/View.h>

#include <QColor>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quarvex {

class DisplayOptions2d;
class SharedImage;
class SharedImageSet;

namespace GUI {
class RadiologyDisplay;
}

/// The "window to selection" mode of the slice views: the user drags a rectangle and the
/// image's window and level are set from the values inside it. A hint in `hintColor` is shown in
/// the slice view under the mouse and hidden when the mouse leaves that view; the rectangle is
/// drawn while the user drags it. The mode ends after one selection or on Escape and then calls
/// `finished`; its owner destroys it later (not from within the call). GUI thread only.
class WindowToSelection
{
public:
    WindowToSelection(GUI::RadiologyDisplay &display, const SharedImageSet &image,
                      DisplayOptions2d &options, std::function<void()> finished,
                      const QColor &hintColor = QColor(Qt::yellow));
    /// Removes the hints and the input objects from the views.
    ~WindowToSelection();
    WindowToSelection(const WindowToSelection &) = delete;
    WindowToSelection &operator=(const WindowToSelection &) = delete;

    bool isActive() const { return m_active; }

    /// Window and level covering the image values sampled at the world points (voxels outside
    /// the image are left out); none when no point falls inside.
    static std::optional<std::pair<double, double>>
    windowLevelFromPoints(const SharedImage &image, const std::vector<Eigen::Vector3d> &points);

    static const char *hintText();

    /// The rectangle being dragged, in view pixels of its view; none while nothing is dragged.
    std::optional<std::pair<Eigen::Vector2d, Eigen::Vector2d>> dragRectangle() const;

private:
    class Rectangle;
    /// The slice views' mouse and keys while the mode runs; true when used.
    bool handle(const ToolInput &in);
    void finish();

    GUI::RadiologyDisplay &m_display;
    const SharedImageSet &m_image;
    DisplayOptions2d &m_options;
    std::function<void()> m_finished;
    struct Hint
    {
        GUI::View *view;
        GUI::ViewOverlay *overlay;
    };
    std::vector<Hint> m_hints;
    ToolInputHook m_input;
    bool m_active = true;
    GUI::View *m_dragView = nullptr;
    Eigen::Vector2d m_start = Eigen::Vector2d::Zero();
    Eigen::Vector2d m_current = Eigen::Vector2d::Zero();
    QColor m_color;
    std::unique_ptr<Rectangle> m_rectangle;
};

}  // namespace Quarvex
