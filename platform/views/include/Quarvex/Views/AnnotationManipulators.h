#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/GlContourShapes.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class LiveWire;
class SharedImage;

/// Places and edits the points of a line. While placing (mode 1) a left click adds a point and
/// a rubber band follows the mouse from the last one; the line is complete (mode 0) once it has
/// its number of points, or at a right click, which adds the last point. A complete line is
/// edited by dragging one of its points (mode 16 during the drag) or the line itself. Points are
/// placed in 2D and slice views; a 3D view leaves its clicks to the camera while placing, and
/// there a dragged point or line moves parallel to the screen, keeping its depth. Every change
/// it makes is announced through signalChanged.
class PointBasedAnnotationManipulator : public Manipulator
{
public:
    enum Mode : int { None = 0, Placing = 1, Editing = 16 };
    /// How close to a point or the line (in view pixels) a press takes hold of it.
    static constexpr double kPointRadius = 8.0;
    static constexpr double kLineRadius = 5.0;

    /// The line (not owned) must outlive the manipulator. A line with fewer than `maxPoints`
    /// points starts placing.
    explicit PointBasedAnnotationManipulator(GlLine &line, std::size_t maxPoints = 2);

    GlLine &line() const { return m_line; }
    /// Replaces the line's points (no announcement).
    void setPoints(std::vector<Eigen::Vector3d> points);
    /// Switches the mode: leaving placing drops the rubber band. With `notify`, announced.
    void setMode(int mode, bool notify = true);
    /// Contour editing of a complete shape: a left drag on the shape (or inside a closed one)
    /// moves it, a right drag moves a point, Ctrl + left inserts a point on the nearest
    /// segment and Ctrl + right removes a point (a closed shape keeps three).
    void setContourEditing(bool on) { m_contourEditing = on; }

    bool press(const Eigen::Vector3d &world, int button, int modifiers,
               const GlView &view) override;
    bool move(const Eigen::Vector3d &world, int buttons, int modifiers,
              const GlView &view) override;
    bool release(const Eigen::Vector3d &world, int button, int modifiers,
                 const GlView &view) override;

    Signal<PointBasedAnnotationManipulator *> signalChanged;

protected:
    /// Announces a change: signalChanged, then the listeners, which may delete the manipulator
    /// (nothing of it is touched after a Completed).
    void changed(unsigned code);
    void complete();

private:
    bool pressContour(const Eigen::Vector3d &world, int button, int modifiers, const GlView &view);
    void startDrag(std::optional<std::size_t> point, const Eigen::Vector3d &world);

    GlLine &m_line;
    std::size_t m_maxPoints;
    bool m_contourEditing = false;
    /// The point being dragged, or the whole line (nothing) while dragging.
    std::optional<std::size_t> m_dragged;
    Eigen::Vector3d m_dragStart = Eigen::Vector3d::Zero();
    std::vector<Eigen::Vector3d> m_startPoints;
};

/// Places a smart spline along the edges of an image. A click lands on the strongest edge
/// within a few pixels of it, and between the last point and the next the outline follows the
/// cheapest path along the edges (the gradient magnitude, searched within a window around the
/// last point), which adds points every few pixels; the right click that adds the last point
/// also closes the outline along the edges back to the first. While placing, the path to the
/// edge under the mouse is shown. A complete spline is edited like any other line: points
/// dragged by hand stay where they are put. On an image of several slices, or without one, it
/// places plain points.
class SmartSplineManipulator final : public PointBasedAnnotationManipulator
{
public:
    /// How far from a click (in image pixels) an edge draws it.
    static constexpr double kSnapRadius = 6.0;
    /// Distance (in image pixels along the path) between the points added along an edge.
    static constexpr double kSpacing = 8.0;

    /// The spline (not owned) must outlive the manipulator; the image is the frame whose
    /// edges the points follow.
    SmartSplineManipulator(GlSmartSpline &spline, std::shared_ptr<const SharedImage> image);
    ~SmartSplineManipulator() override;

    bool press(const Eigen::Vector3d &world, int button, int modifiers,
               const GlView &view) override;
    bool move(const Eigen::Vector3d &world, int buttons, int modifiers,
              const GlView &view) override;
    /// Ends placing as the closing right click does, but without a new point and unannounced
    /// (for an outline accepted while placing); false when not placing or with fewer than two
    /// points.
    bool closeAlongEdges();

private:
    /// The world point on the edge near `world`.
    Eigen::Vector3d snapped(const Eigen::Vector3d &world) const;
    /// The world points along the edges from `from` to `to`, about `spacing` image pixels
    /// apart, the ends left out.
    std::vector<Eigen::Vector3d> along(const Eigen::Vector3d &from, const Eigen::Vector3d &to,
                                       double spacing = kSpacing);
    /// Spacing of the points of the path shown to the mouse.
    static constexpr double kShownSpacing = 2.0;

    GlSmartSpline &m_spline;
    std::shared_ptr<const SharedImage> m_image;
    std::unique_ptr<LiveWire> m_wire;
};

/// Draws a free-hand outline: a left press starts it, moving with the button held adds a point
/// every pixel or so, the release closes it (mode 1 while drawing, then 0, announced as
/// Completed).
class LoopManipulator final : public Manipulator
{
public:
    /// The loop (not owned) must outlive the manipulator.
    explicit LoopManipulator(GlLine &loop);
    GlLine &line() const { return m_loop; }

    bool press(const Eigen::Vector3d &world, int button, int modifiers,
               const GlView &view) override;
    bool move(const Eigen::Vector3d &world, int buttons, int modifiers,
              const GlView &view) override;
    bool release(const Eigen::Vector3d &world, int button, int modifiers,
                 const GlView &view) override;

private:
    GlLine &m_loop;
    bool m_drawing = false;
};

/// Resizes and moves a box in slice and 2D views: handles at the corners and edge middles of its
/// section with the view's plane resize it (the opposite side stays), a drag inside moves it.
/// Works only while switched on; `handles()` draws the handles then. Announces each change it
/// makes through signalChanged (changes others make to the box are not announced);
/// `interactionMode()` is not 0 while a drag runs.
class BoxAnnotationManipulator final : public Manipulator
{
public:
    /// How close to a handle (in view pixels) a press takes hold of it.
    static constexpr double kHandleRadius = 6.0;

    /// The box (not owned) must outlive the manipulator.
    explicit BoxAnnotationManipulator(GlBox &box);
    ~BoxAnnotationManipulator() override;

    GlBox &box() const { return m_box; }
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    /// Draws the handles of the box's section in slice views while switched on.
    GlObject &handles() const;

    bool press(const Eigen::Vector3d &world, int button, int modifiers,
               const GlView &view) override;
    bool move(const Eigen::Vector3d &world, int buttons, int modifiers,
              const GlView &view) override;
    bool release(const Eigen::Vector3d &world, int button, int modifiers,
                 const GlView &view) override;

    Signal<> signalChanged;

    /// A handle: per box axis -1, 0 or +1 (the side it moves; all 0 for the inside).
    using Handle = Eigen::Vector3i;
    /// The handles of the box's section in `view` with their world positions; empty when the
    /// view's plane does not cut the box or the view is no slice view.
    std::vector<std::pair<Handle, Eigen::Vector3d>> sectionHandles(const GlView &view) const;

private:
    class Handles;

    GlBox &m_box;
    bool m_enabled = false;
    std::unique_ptr<Handles> m_handles;
    Handle m_handle = Handle::Zero();
    Eigen::Vector3d m_pressWorld = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_startCenter = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_startExtent = Eigen::Vector3d::Zero();
};

}  // namespace Quarvex
