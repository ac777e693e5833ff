/*
 * Turns mouse presses, moves and releases in a view into edits of a line, an edge-following
 * spline, a free-hand loop or a box. An interaction mode decides what an event means: while
 * placing, presses add points; on a finished line or box, a press near it starts a drag, moves
 * rebuild the shape from the state saved at that press, and the release returns to idle. Hits are
 * judged by projected screen distance, not by distance in the world. Listeners hear of a change
 * after the shape has been updated, and a completed shape may cost the manipulator its life, so
 * that report comes last.
 */
#include "LiveWire.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InputEvent.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarvex {

namespace {

// Depth is dropped, so two points one behind the other along the viewing direction have distance
// 0.
double screenDistance(const GlView &view, const Eigen::Vector3d &a, const Eigen::Vector3d &b)
{
    const GL::ViewState state = view.viewState();
    return (state.project(a) - state.project(b)).head<2>().norm();
}

/// Distance on the screen from p to the segment a-b.
double screenDistanceToSegment(const GlView &view, const Eigen::Vector3d &a,
                               const Eigen::Vector3d &b, const Eigen::Vector3d &p)
{
    const GL::ViewState state = view.viewState();
    const Eigen::Vector2d sa = state.project(a).head<2>(), sb = state.project(b).head<2>(),
                          sp = state.project(p).head<2>();
    const Eigen::Vector2d d = sb - sa;
    const double length2 = d.squaredNorm();
    // Position of the foot point along the segment, clamped so that beyond an end the distance to
    // that end counts. For a = (0,0), b = (10,0), p = (13,4), t = 1.3 becomes 1 and the distance
    // is 5. A segment that projects to a single point takes t = 0, which avoids dividing by zero.
    const double t = length2 > 0.0 ? std::clamp((sp - sa).dot(d) / length2, 0.0, 1.0) : 0.0;
    return (sa + t * d - sp).norm();
}

/// The point nearest to `world` on the screen within the manipulator's point radius, or nothing.
std::optional<std::size_t> nearestPoint(const GlView &view,
                                        const std::vector<Eigen::Vector3d> &points,
                                        const Eigen::Vector3d &world)
{
    std::optional<std::size_t> nearest;
    // Starts as the pick radius and then shrinks to the best distance so far, so one variable
    // serves as both limit and minimum. Of equally near points the later one wins.
    double best = PointBasedAnnotationManipulator::kPointRadius;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double d = screenDistance(view, points[i], world);
        if (d <= best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

}  // namespace

// --- Points of a line ------------------------------------------------------------------------

PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlLine &line,
                                                                 std::size_t maxPoints)
    : m_line(line)
    , m_maxPoints(std::max<std::size_t>(maxPoints, 2))
{
    // A line that already has all its points starts idle, ready to be edited. The limit is at
    // least 2, so a maxPoints of 0 or 1 acts as 2.
    setInteractionMode(line.points().size() < m_maxPoints ? Placing : None);
}

void PointBasedAnnotationManipulator::setPoints(std::vector<Eigen::Vector3d> points)
{
    m_line.setPoints(std::move(points));
}

// Switches the mode from outside. Any mode but Placing drops the rubber band, which would
// otherwise stay on the screen. If asked to notify, None is reported as Completed and any other
// mode as InteractionStarted.
void PointBasedAnnotationManipulator::setMode(int mode, bool notify)
{
    setInteractionMode(mode);
    if (mode != Placing)
        m_line.setRubberBand(std::nullopt);
    if (notify)
        changed(mode == None ? Completed : InteractionStarted);
}

void PointBasedAnnotationManipulator::changed(unsigned code)
{
    // The listeners last: one may end the manipulator (a completed outline handed on).
    signalChanged.emitSignal(this);
    notify(code);
}

void PointBasedAnnotationManipulator::complete()
{
    setInteractionMode(None);
    m_line.setRubberBand(std::nullopt);
    // Has to stay the last statement: a listener may end this manipulator on Completed, so no
    // member may be touched afterwards. The same holds for press(), which only returns after
    // calling this.
    changed(Completed);
}

// Tries the meanings of a press in order: placing a point, then contour editing if it is switched
// on, then dragging a point or the whole line. Returns false where the press is left to others.
bool PointBasedAnnotationManipulator::press(const Eigen::Vector3d &world, int button, int modifiers,
                                            const GlView &view)
{
    if (interactionMode() == Placing) {
        // A 3D view's pointer has no depth to place a point at: its clicks stay the camera's.
        if (view.kind() == GlView::VolumeKind)
            return false;
        if (button != GUI::InputEvent::Left && button != GUI::InputEvent::Right)
            return false;
        std::vector<Eigen::Vector3d> points = m_line.points();
        points.push_back(world);
        m_line.setPoints(std::move(points));
        changed(PointAdded);
        // The count is read back from the line after the notification. With a limit of 2, the
        // second press completes the line whichever button made it. A right press ends a longer
        // line early, but on an empty line it only places the first point, as one point makes no
        // line.
        if (m_line.points().size() >= m_maxPoints
            || (button == GUI::InputEvent::Right && m_line.points().size() >= 2))
            complete();
        else
            m_line.setRubberBand(world);
        return true;
    }
    if (interactionMode() == None && m_contourEditing)
        return pressContour(world, button, modifiers, view);
    if (interactionMode() != None || button != GUI::InputEvent::Left)
        return false;
    const auto &points = m_line.points();
    // A point first, the nearest; then the line itself.
    const std::optional<std::size_t> point = nearestPoint(view, points, world);
    bool onLine = false;
    // A hit on a point skips the segments, so near an end the point is dragged and not the line.
    for (std::size_t i = 1; !point && !onLine && i < points.size(); ++i)
        onLine = screenDistanceToSegment(view, points[i - 1], points[i], world) <= kLineRadius;
    if (!point && !onLine)
        return false;
    startDrag(point, world);
    return true;
}

// Begins a drag of one point, or of the whole shape if `point` is empty. The points are copied
// because move() applies the full offset since the press to them: a press at x = 10 followed by
// moves to 12 and 15 shifts the shape by 5, not by 2 + 5.
void PointBasedAnnotationManipulator::startDrag(std::optional<std::size_t> point,
                                                const Eigen::Vector3d &world)
{
    m_dragged = point;
    m_dragStart = world;
    m_startPoints = m_line.points();
    setInteractionMode(Editing);
    changed(InteractionStarted);
}

// Handles a press on a finished outline: Ctrl+Left inserts a point, Ctrl+Right removes one, Right
// drags a point, and Left drags the whole outline. All hit tests use one copy of the points, so
// the indices found stay valid for the edit.
bool PointBasedAnnotationManipulator::pressContour(const Eigen::Vector3d &world, int button,
                                                   int modifiers, const GlView &view)
{
    const std::vector<Eigen::Vector3d> points = m_line.points();
    const std::size_t n = points.size();
    const std::optional<std::size_t> nearest = nearestPoint(view, points, world);
    // The nearest segment (the closing one included) and whether the press lies inside.
    const std::size_t segments = n < 2 ? 0 : (m_line.closed() ? n : n - 1);
    std::optional<std::size_t> nearestSegment;
    double segmentDistance = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < segments; ++i) {
        // The modulo closes the ring: with four points the last segment of a closed line runs from
        // point 3 to (3 + 1) % 4 = point 0, while an open line stops after segment 2.
        const double d = screenDistanceToSegment(view, points[i], points[(i + 1) % n], world);
        if (d < segmentDistance) {
            segmentDistance = d;
            nearestSegment = i;
        }
    }
    const bool ctrl = (modifiers & GUI::InputEvent::Ctrl) != 0;
    // No radius applies here: the new point goes into the nearest segment however far away the
    // press is.
    if (ctrl && button == GUI::InputEvent::Left && nearestSegment) {
        std::vector<Eigen::Vector3d> next = points;
        // Inserted behind the segment's first point: segment 1 puts it at index 2, between points
        // 1 and 2. The closing segment 3 of four points gives index 4, the end of the list, which
        // lies between the last point and the first.
        next.insert(next.begin() + std::ptrdiff_t(*nearestSegment + 1), world);
        m_line.setPoints(std::move(next));
        changed(PointInserted);
        return true;
    }
    if (ctrl && button == GUI::InputEvent::Right) {
        // A closed line keeps at least three points and an open one at least two.
        if (!nearest || n <= (m_line.closed() ? 3u : 2u))
            return false;
        std::vector<Eigen::Vector3d> next = points;
        next.erase(next.begin() + std::ptrdiff_t(*nearest));
        m_line.setPoints(std::move(next));
        changed(PointRemoved);
        return true;
    }
    // Other Ctrl presses end here, so that they don't fall through to the drags below.
    if (ctrl)
        return false;
    if (button == GUI::InputEvent::Right && nearest) {
        startDrag(nearest, world);
        return true;
    }
    if (button != GUI::InputEvent::Left)
        return false;
    bool inside = false;
    if (m_line.closed() && n >= 3) {
        const GL::ViewState state = view.viewState();
        const Eigen::Vector2d p = state.project(world).head<2>();
        // Even-odd test: each edge crossed on the way from p towards larger x flips `inside`. In a
        // square from (0,0) to (10,10), p = (5,5) crosses only the edge at x = 10, one flip, so it
        // is inside. Horizontal edges fail the first condition, which also keeps b.y - a.y from
        // being zero in the division.
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const Eigen::Vector2d a = state.project(points[i]).head<2>();
            const Eigen::Vector2d b = state.project(points[j]).head<2>();
            if ((a.y() > p.y()) != (b.y() > p.y())
                && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                inside = !inside;
        }
    }
    // Without segments segmentDistance is still the largest double, so a single point can be
    // grabbed only within its own radius.
    if (!nearest && !inside && segmentDistance > kLineRadius)
        return false;
    // Even a left press right on a point moves the whole outline; single points are dragged with
    // the right button.
    startDrag(std::nullopt, world);
    return true;
}

// While placing, only the rubber band follows the mouse and the result is false, so the move is
// not claimed. While editing, the shape is rebuilt from the points saved by startDrag().
bool PointBasedAnnotationManipulator::move(const Eigen::Vector3d &world, int, int,
                                           const GlView &view)
{
    const bool volume = view.kind() == GlView::VolumeKind;
    if (interactionMode() == Placing) {
        // The band needs a first point to start from, and a 3D view gives no depth to draw it at.
        if (!volume && !m_line.points().empty()) {
            m_line.setRubberBand(world);
            changed(Hover);
        }
        return false;
    }
    if (interactionMode() != Editing)
        return false;
    std::vector<Eigen::Vector3d> points = m_startPoints;
    if (m_dragged && !volume) {
        // The point takes the pointer's position itself, so the small gap between press and point
        // closes with the first move.
        points[*m_dragged] = world;
    } else if (m_dragged) {
        // In a 3D view the point follows the mouse parallel to the screen and keeps its depth:
        // the pointer's world points lie on the camera plane, so their difference does too.
        points[*m_dragged] += world - m_dragStart;
    } else {
        for (auto &p : points)
            p += world - m_dragStart;
    }
    m_line.setPoints(std::move(points));
    changed(m_dragged ? PointMoved : ShapeMoved);
    return true;
}

bool PointBasedAnnotationManipulator::release(const Eigen::Vector3d &, int, int, const GlView &view)
{
    if (interactionMode() == Placing)
        return view.kind() != GlView::VolumeKind;  // the press placed a point
    if (interactionMode() != Editing)
        return false;
    // Mode and dragged point are cleared before the report, so listeners already find the
    // manipulator idle.
    setInteractionMode(None);
    m_dragged.reset();
    changed(InteractionEnded);
    return true;
}

// --- Smart spline ------------------------------------------------------------------------------

SmartSplineManipulator::SmartSplineManipulator(GlSmartSpline &spline,
                                               std::shared_ptr<const SharedImage> image)
    : PointBasedAnnotationManipulator(spline, std::numeric_limits<std::size_t>::max())
    , m_spline(spline)
    , m_image(std::move(image))
{
    // Edges are followed on the pixel grid of a 2D frame; a volume's slices may be shown in
    // any plane.
    if (m_image && m_image->mem() && m_image->descriptor().slices == 1)
        m_wire = std::make_unique<LiveWire>(*m_image, 0);
}

SmartSplineManipulator::~SmartSplineManipulator() = default;

// Moves a point onto an edge nearby. The search runs in the image's pixel coordinates, so
// kSnapRadius is in image pixels and does not depend on the zoom; the pixel z is passed through.
// Without a live wire the point comes back unchanged.
Eigen::Vector3d SmartSplineManipulator::snapped(const Eigen::Vector3d &world) const
{
    if (!m_wire)
        return world;
    const Eigen::Vector3d pixel = m_image->worldToPixel(world);
    const Eigen::Vector2d onEdge = m_wire->snap(pixel.head<2>(), kSnapRadius);
    return m_image->pixelToWorld({onEdge.x(), onEdge.y(), pixel.z()});
}

// Points along the edges from one position to another, with the callers supplying the two ends
// themselves. The result is empty without a live wire, which leaves a straight connection. The
// depth of `from` is used for the whole path.
std::vector<Eigen::Vector3d> SmartSplineManipulator::along(const Eigen::Vector3d &from,
                                                           const Eigen::Vector3d &to,
                                                           double spacing)
{
    std::vector<Eigen::Vector3d> out;
    if (!m_wire)
        return out;
    const Eigen::Vector3d a = m_image->worldToPixel(from), b = m_image->worldToPixel(to);
    for (const Eigen::Vector2d &p : m_wire->pointsBetween(a.head<2>(), b.head<2>(), spacing))
        out.push_back(m_image->pixelToWorld({p.x(), p.y(), a.z()}));
    return out;
}

bool SmartSplineManipulator::press(const Eigen::Vector3d &world, int button, int modifiers,
                                   const GlView &view)
{
    // Editing a finished spline and presses in a 3D view work as for any line; only placing in a
    // flat view follows edges.
    if (interactionMode() != Placing || view.kind() == GlView::VolumeKind)
        return PointBasedAnnotationManipulator::press(world, button, modifiers, view);
    if (button != GUI::InputEvent::Left && button != GUI::InputEvent::Right)
        return false;
    const Eigen::Vector3d point = snapped(world);
    std::vector<Eigen::Vector3d> points = line().points();
    if (!points.empty()) {
        const std::vector<Eigen::Vector3d> between = along(points.back(), point);
        points.insert(points.end(), between.begin(), between.end());
    }
    points.push_back(point);
    // Counted after the new point was added, so a right press on an empty spline places its first
    // point and goes on placing.
    const bool closing = button == GUI::InputEvent::Right && points.size() >= 2;
    // The previewed path is dropped because its way along the edges now belongs to the spline's
    // own points.
    m_spline.setPendingPath({});
    setPoints(std::move(points));
    if (!closing)
        line().setRubberBand(point);
    changed(PointAdded);
    if (closing) {
        closeAlongEdges();
        changed(Completed);  // the listener may end this manipulator here
    }
    return true;
}

// Closes the outline by adding the way along the edges from the last point back to the first,
// without repeating the first point. Returns false and changes nothing if the spline is not being
// placed or has fewer than two points. It does not call changed(), so the caller has to report the
// completion, as press() does.
bool SmartSplineManipulator::closeAlongEdges()
{
    std::vector<Eigen::Vector3d> points = line().points();
    if (interactionMode() != Placing || points.size() < 2)
        return false;
    const std::vector<Eigen::Vector3d> back = along(points.back(), points.front());
    points.insert(points.end(), back.begin(), back.end());
    m_spline.setPendingPath({});
    setPoints(std::move(points));
    setInteractionMode(None);
    line().setRubberBand(std::nullopt);
    return true;
}

bool SmartSplineManipulator::move(const Eigen::Vector3d &world, int buttons, int modifiers,
                                  const GlView &view)
{
    if (interactionMode() != Placing || line().points().empty() || !m_wire)
        return PointBasedAnnotationManipulator::move(world, buttons, modifiers, view);
    // The edge under the mouse and the way along the edges to it from the last point: what a
    // click there adds, shown finely.
    const Eigen::Vector3d end = snapped(world);
    std::vector<Eigen::Vector3d> path = along(line().points().back(), end, kShownSpacing);
    // An empty path stays empty, so no preview is set and the rubber band alone shows the
    // connection. Otherwise both ends are added, since along() is asked only for what lies between
    // them.
    if (!path.empty()) {
        path.insert(path.begin(), line().points().back());
        path.push_back(end);
    }
    m_spline.setPendingPath(std::move(path));
    line().setRubberBand(end);
    changed(Hover);
    return false;
}

// --- Free-hand loop ---------------------------------------------------------------------------

LoopManipulator::LoopManipulator(GlLine &loop)
    : m_loop(loop)
{
    // Only an empty loop can be drawn; one that already has points starts idle and ignores
    // presses.
    setInteractionMode(loop.points().empty() ? PointBasedAnnotationManipulator::Placing
                                             : PointBasedAnnotationManipulator::None);
}

bool LoopManipulator::press(const Eigen::Vector3d &world, int button, int, const GlView &)
{
    if (interactionMode() != PointBasedAnnotationManipulator::Placing
        || button != GUI::InputEvent::Left)
        return false;
    // The mode stays Placing during the whole stroke, so this flag is what tells a stroke in
    // progress from waiting for one.
    m_drawing = true;
    m_loop.setPoints({world});
    notify(InteractionStarted);
    return true;
}

bool LoopManipulator::move(const Eigen::Vector3d &world, int buttons, int, const GlView &view)
{
    // `buttons` is a mask of the buttons held down, unlike the single button given to press() and
    // release().
    if (!m_drawing || (buttons & GUI::InputEvent::Left) == 0)
        return false;
    std::vector<Eigen::Vector3d> points = m_loop.points();
    // Measured from the last point kept, so slow movement still adds up: at steps of 0.4, the
    // moves to 0.4 and 0.8 are skipped and 1.2 is kept. The skipped moves are claimed all the
    // same, as they belong to the stroke.
    if (!points.empty() && screenDistance(view, points.back(), world) < 1.0)
        return true;
    points.push_back(world);
    m_loop.setPoints(std::move(points));
    notify(PointAdded);
    return true;
}

bool LoopManipulator::release(const Eigen::Vector3d &, int button, int, const GlView &)
{
    // The release ends the stroke without adding its position. Completed is sent whatever the
    // number of points, so a click without movement hands over a loop of one point.
    if (!m_drawing || button != GUI::InputEvent::Left)
        return false;
    m_drawing = false;
    setInteractionMode(PointBasedAnnotationManipulator::None);
    notify(Completed);
    return true;
}

// --- Box -------------------------------------------------------------------------------------

/// The handles of the box's section, drawn as dots in the box's colour.
class BoxAnnotationManipulator::Handles final : public GlObject
{
public:
    explicit Handles(const BoxAnnotationManipulator &owner)
        : m_owner(owner)
    {
    }
    void draw(const GlView &view) override
    {
        if (!m_owner.enabled())
            return;
        std::vector<Eigen::Vector3d> points;
        // The zero handle marks the middle of the section and stands for moving the whole box; it
        // gets no dot, which leaves eight.
        for (const auto &[handle, world] : m_owner.sectionHandles(view))
            if (!handle.isZero())
                points.push_back(world);
        if (!points.empty())
            GL::Backend::drawPoints(std::move(points), m_owner.box().color(), 7.0f,
                                    GL::Space::World, typeName());
    }
    std::string typeName() const override { return "BoxAnnotationManipulator"; }

private:
    // The owner holds this object through m_handles and so outlives it.
    const BoxAnnotationManipulator &m_owner;
};

BoxAnnotationManipulator::BoxAnnotationManipulator(GlBox &box)
    : m_box(box)
    , m_handles(std::make_unique<Handles>(*this))
{
}

// Defined where Handles is a complete type, as deleting m_handles requires.
BoxAnnotationManipulator::~BoxAnnotationManipulator() = default;

GlObject &BoxAnnotationManipulator::handles() const
{
    return *m_handles;
}

// Switching off also ends a drag in progress, leaving the box as the last move made it. The signal
// comes from the handles object because its dots appear or vanish with this flag.
void BoxAnnotationManipulator::setEnabled(bool on)
{
    m_enabled = on;
    if (!on)
        setInteractionMode(0);
    m_handles->signalChanged.emitSignal();
}

// Lists nine places on the box's section with the slice, a 3 × 3 grid of corners, edge middles and
// centre, or nothing if the view is no slice view or its plane misses the box. A handle holds -1,
// 0 or 1 per box axis, naming the face it moves along that axis.
std::vector<std::pair<BoxAnnotationManipulator::Handle, Eigen::Vector3d>>
BoxAnnotationManipulator::sectionHandles(const GlView &view) const
{
    const auto *slice = dynamic_cast<const GlSliceView *>(&view);
    if (!slice)
        return {};
    const Slice &s = slice->slice().slice();
    const Eigen::Matrix3d o = m_box.orientation();
    const Eigen::Matrix3d inverse = o.inverse();
    const Eigen::Vector3d half = m_box.extent() * 0.5;
    // The box axes that run closest to the screen's horizontal and vertical.
    Eigen::Index a1 = 0, a2 = 0;
    (inverse * s.horizontal()).cwiseAbs().maxCoeff(&a1);
    Eigen::Vector3d vertical = (inverse * s.vertical()).cwiseAbs();
    // The absolute values are never negative, so -1 keeps the axis already taken from being chosen
    // a second time.
    vertical[a1] = -1.0;
    vertical.maxCoeff(&a2);
    // The axis indices 0, 1 and 2 add up to 3, so the difference is the remaining one: for a1 = 0
    // and a2 = 2 it is 1.
    const Eigen::Index a3 = 3 - a1 - a2;
    // The plane's place along the third axis; beyond the box (half a millimetre of slack) the
    // view shows no section.
    const double depth = (inverse * (s.center() - m_box.center()))[a3];
    if (std::abs(depth) > half[a3] + 0.5)
        return {};
    std::vector<std::pair<Handle, Eigen::Vector3d>> out;
    // The first entry is the corner with -1 on both axes; press() relies on this to learn which
    // two axes the section spans.
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            Handle h = Handle::Zero();
            h[a1] = i;
            h[a2] = j;
            Eigen::Vector3d local = Eigen::Vector3d::Zero();
            local[a1] = i * half[a1];
            local[a2] = j * half[a2];
            // Within the slack the depth is held at the face: with a half extent of 10, a plane at
            // 10.4 still gets handles, placed at 10 and then moved onto the plane, while one at
            // 10.6 got none above.
            local[a3] = std::clamp(depth, -half[a3], half[a3]);
            Eigen::Vector3d world = m_box.center() + o * local;
            // On the plane itself, so it is drawn on the slice.
            world -= s.normal().normalized() * s.normal().normalized().dot(world - s.center());
            out.emplace_back(h, world);
        }
    return out;
}

// Picks the nearest handle within reach, or the whole box if the press lies inside its section,
// and saves the press position and the box for move() to work from.
bool BoxAnnotationManipulator::press(const Eigen::Vector3d &world, int button, int,
                                     const GlView &view)
{
    if (!m_enabled || button != GUI::InputEvent::Left)
        return false;
    const auto handles = sectionHandles(view);
    if (handles.empty())
        return false;
    std::optional<Handle> picked;
    double best = kHandleRadius;
    for (const auto &[handle, position] : handles) {
        if (handle.isZero())
            continue;
        const double d = screenDistance(view, position, world);
        if (d <= best) {
            best = d;
            picked = handle;
        }
    }
    if (!picked) {
        // Inside the section (on the two axes the handles move): the whole box.
        const Eigen::Vector3d local = m_box.orientation().inverse() * (world - m_box.center());
        const Eigen::Vector3d half = m_box.extent() * 0.5;
        // The front entry is a corner, non-zero on exactly the two axes of the section, so the
        // axis across the slice is not tested. A press exactly on a face counts as outside.
        for (Eigen::Index a = 0; a < 3; ++a)
            if (handles.front().first[a] != 0 && std::abs(local[a]) >= half[a])
                return false;
        picked = Handle::Zero();
    }
    m_handle = *picked;
    m_pressWorld = world;
    m_startCenter = m_box.center();
    m_startExtent = m_box.extent();
    setInteractionMode(1);
    notify(InteractionStarted);
    return true;
}

bool BoxAnnotationManipulator::move(const Eigen::Vector3d &world, int, int, const GlView &)
{
    if (!m_enabled || interactionMode() == 0)
        return false;
    const Eigen::Matrix3d o = m_box.orientation();
    if (m_handle.isZero()) {
        m_box.setCenter(m_startCenter + (world - m_pressWorld));
    } else {
        // The mouse in box axes, measured from the centre at the press. For an extent of 20 and
        // the handle at +1, a mouse at 14 gives the range -10 to 14: the extent becomes 24 and the
        // centre moves by 2, so the opposite face stays where it was.
        const Eigen::Vector3d mouse = o.inverse() * (world - m_startCenter);
        Eigen::Vector3d lo = -m_startExtent * 0.5, hi = m_startExtent * 0.5;
        for (Eigen::Index a = 0; a < 3; ++a) {
            if (m_handle[a] > 0)
                hi[a] = mouse[a];
            else if (m_handle[a] < 0)
                lo[a] = mouse[a];
            // Dragging a face past the opposite one turns the range over instead of giving a
            // negative extent: lo = -10 and hi = -13 become -13 to -10, an extent of 3. Since each
            // move starts from the saved box, dragging back undoes this.
            if (lo[a] > hi[a])
                std::swap(lo[a], hi[a]);
        }
        m_box.setExtent(hi - lo);
        // The centre's shift is found along the box axes and has to be turned back into world
        // directions.
        m_box.setCenter(m_startCenter + o * ((lo + hi) * 0.5));
    }
    notify(m_handle.isZero() ? ShapeMoved : PointMoved);
    signalChanged.emitSignal();
    return true;
}

// Any button's release ends the drag; the box already has its final place from the last move.
bool BoxAnnotationManipulator::release(const Eigen::Vector3d &, int, int, const GlView &)
{
    if (interactionMode() == 0)
        return false;
    setInteractionMode(0);
    notify(InteractionEnded);
    return true;
}

}  // namespace Quarvex
