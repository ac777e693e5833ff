/*
 * Turns wheel, mouse, key and context-menu events into changes of a slice view or a volume view.
 * In both handlers a press looks up an action for the button and modifiers, moves then drive that
 * action, and a negative m_action means no drag is running. The slice handler edits the slice's
 * centre, the zoom and the display window directly. The volume handler instead accumulates pan and
 * rotation relative to a base camera pose and rebuilds the whole pose from them. It therefore has
 * to check for outside camera changes before touching those totals.
 */
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/SliceSampler.h>
#include <Quarvex/Views/View.h>

#include <Qt>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quarvex::GUI {

namespace {

// Vertical drag distance, in pixels, that steps one slice.
constexpr int kPixelsPerSlice = 4;

bool isMouse(const InputEvent &e)
{
    return e.kind == InputEvent::Kind::Mouse;
}

/// The frame the view steps through: its primary data's, else the first shown set's.
const SharedImage *steppingFrame(const SliceView &view)
{
    // Yields null when the view shows no data, so callers need a fallback.
    const SharedImageSet *set = view.primaryData();
    if (!set && !view.visibleData().empty())
        set = view.visibleData().front();
    return set ? set->img() : nullptr;
}

}  // namespace

SliceViewDefaultEventHandler::SliceViewDefaultEventHandler(SliceView &view)
    : m_view(view)
{
    addMapping(Pan, InputEvent::Middle, 0);
    addMapping(Primary, InputEvent::Left, 0);
    // The choice is made once, at construction: a slice that cuts a volume zooms without shifting
    // its centre, any other keeps the pressed point in place.
    addMapping(view.glSliceView().slice().cutsVolume() ? Zoom : ZoomAtCursor, InputEvent::Right, 0);
    addMapping(MoveThroughSlices, InputEvent::Left, InputEvent::Shift);
}

double SliceViewDefaultEventHandler::sliceStep() const
{
    // One voxel of the primary data along the slice normal: the world length that moves the
    // continuous voxel index by one along the normal's dominant voxel axis.
    const SharedImage *frame = steppingFrame(m_view);
    if (!frame)
        return 1.0;
    const Eigen::Vector3d n = m_view.glSliceView().slice().slice().normal();
    // Subtracting the mapped origin cancels the translation and leaves only the direction's change
    // in voxel index. With 2-unit voxels along the normal the largest component is 0.5, giving a
    // step of 2. An oblique normal (0.6, 0.8, 0) on unit voxels gives 1 / 0.8 = 1.25.
    const Eigen::Vector3d d = frame->worldToPixel(n) - frame->worldToPixel(Eigen::Vector3d::Zero());
    const double m = d.cwiseAbs().maxCoeff();
    return m > 0 ? 1.0 / m : 1.0;
}

// Moves the plane along its normal by a signed number of slice steps. Wheel, keys and drag all
// come through here, so the limits at the data's ends apply to each of them.
void SliceViewDefaultEventHandler::moveSlices(double steps)
{
    GlSlice &gl = m_view.glSliceView().slice();
    Slice s = gl.slice();
    Eigen::Vector3d move = s.normal() * steps * sliceStep();
    // Stepping stops at the first and the last slice of the data: the plane keeps passing
    // through a voxel centre of its box. A plane already outside (placed there by other means)
    // only steps back towards it.
    const SharedImage *frame = steppingFrame(m_view);
    const double length = move.norm();
    // A zero step has no direction, so it must not reach the division by length.
    if (frame && length > 0.0) {
        const ImageDescriptor &d = frame->descriptor();
        const Eigen::Vector3d u = move / length;
        double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
        // Projects the eight corner voxel centres on the direction of travel; the smallest and
        // largest values bound the positions where the plane still meets the box.
        for (int corner = 0; corner < 8; ++corner) {
            const Eigen::Vector3d pixel((corner & 1) ? d.width - 1 : 0,
                                        (corner & 2) ? d.height - 1 : 0,
                                        (corner & 4) ? d.slices - 1 : 0);
            const double at = u.dot(frame->pixelToWorld(pixel));
            lo = std::min(lo, at);
            hi = std::max(hi, at);
        }
        const double at = u.dot(s.center());
        // Since u points along the travel, the target is always at + length. With lo 0, hi 9 and
        // at 8.5, a step of 1 ends at 9. From 12, outside the box, a step outwards stays at 12,
        // because the range is widened to include the current position, while a step inwards is
        // allowed in full.
        const double reached = std::clamp(at + length, std::min(lo, at), std::max(hi, at));
        move = u * (reached - at);
    }
    s.setCenter(s.center() + move);
    gl.setSlice(s);
}

void SliceViewDefaultEventHandler::zoomAt(const Eigen::Vector2d &pos, double factor)
{
    GlSliceView &gl = m_view.glSliceView();
    // Must be read before the zoom changes: the shift below is the difference between the world
    // points under the same pixel before and after, which brings the original point back under it.
    const Eigen::Vector3d before = gl.viewState().unproject(pos.x(), pos.y(), 0.5);
    gl.setZoom(std::clamp(gl.zoom() * factor, 1e-3, 1e3));
    const Eigen::Vector3d after = gl.viewState().unproject(pos.x(), pos.y(), 0.5);
    Slice s = gl.slice().slice();
    s.setCenter(s.center() + (before - after));
    gl.slice().setSlice(s);
}

// Pan, Zoom and Primary compute from the values stored at the press, so rounding does not build up
// over a drag. ZoomAtCursor and MoveThroughSlices work on the increment since the last move.
EventResult SliceViewDefaultEventHandler::handleMouseEvent(const InputEvent &e)
{
    GlSliceView &gl = m_view.glSliceView();
    if (e.kind == InputEvent::Kind::Wheel) {
        // A delta of 120 scales by 2^0.25, about 1.19, and 480 doubles the zoom. Without Ctrl only
        // the sign of the delta counts, so one event moves one slice at most.
        if (e.modifiers & InputEvent::Ctrl)
            zoomAt(e.pos, std::pow(2.0, e.wheelDelta / 480.0));
        else
            moveSlices(e.wheelDelta > 0 ? 1.0 : (e.wheelDelta < 0 ? -1.0 : 0.0));
        return EventResult::accept();
    }
    if (!isMouse(e))
        return {};
    if (e.type == InputEvent::Press) {
        const int action = actionFor(e.button, e.modifiers);
        if (action < 0)
            return {};
        m_action = action;
        m_button = e.button;
        m_press = m_last = e.pos;
        m_startCenter = gl.slice().slice().center();
        m_startZoom = gl.zoom();
        m_sliceRemainder = 0.0;
        if (action == Primary) {
            SharedImageSet *set = m_view.primaryData();
            if (!set)
                return {};
            auto &options = *set->components().getOrCreate<DisplayOptions2d>();
            if (options.window() <= 0.0) {
                // Start from what is shown: the value range in original values.
                const IntensityMapping m = SliceSampler::mappingFor(*set, 0);
                const ImageDescriptor &d = set->img()->descriptor();
                const double lo = d.toOriginal(m.lo), hi = d.toOriginal(m.hi);
                // The bounds may come out in either order, hence the absolute value; the floor
                // keeps the window positive for constant data. Bounds of -100 and 300 give window
                // 400 and level 100. Nothing is written to the options until the first move.
                m_startWindow = std::max(std::abs(hi - lo), 1e-6);
                m_startLevel = (lo + hi) / 2.0;
            } else {
                m_startWindow = options.window();
                m_startLevel = options.level();
            }
        }
        return EventResult::accept();
    }
    if (m_action < 0)
        return {};
    if (e.type == InputEvent::Release) {
        // Releasing another button is accepted but leaves the drag running.
        if (e.button == m_button)
            m_action = -1;
        return EventResult::accept();
    }
    if (e.type != InputEvent::Move)
        return {};
    if (!(e.buttons & m_button)) {
        // The release went elsewhere (a menu or a box that the press brought up took it).
        m_action = -1;
        return {};
    }
    const Eigen::Vector2d total = e.pos - m_press;
    const Eigen::Vector2d delta = e.pos - m_last;
    m_last = e.pos;
    switch (m_action) {
    case Pan: {
        Slice s = gl.slice().slice();
        const GL::ViewState state = gl.viewState();
        s.setCenter(m_startCenter - state.unprojectPixelIncrement(total.x(), total.y()));
        gl.slice().setSlice(s);
        break;
    }
    case Zoom:
        // The exponential makes equal distances scale by equal factors: 100 pixels up multiplies
        // the starting zoom by e, about 2.72, and dragging back restores it.
        gl.setZoom(std::clamp(m_startZoom * std::exp(-total.y() * 0.01), 1e-3, 1e3));
        break;
    case ZoomAtCursor:
        // The anchor stays at the press position, not the moving cursor, so the point first
        // clicked is the one held still.
        zoomAt(m_press, std::exp(-delta.y() * 0.01));
        break;
    case Primary: {
        SharedImageSet *set = m_view.primaryData();
        if (!set)
            break;
        auto &options = *set->components().getOrCreate<DisplayOptions2d>();
        // Scales the drag to the starting window: at 512, k is 2, so 10 pixels right widen the
        // window by 20 and 10 pixels down raise the level by 20.
        const double k = m_startWindow / 256.0;
        options.setWindow(std::max(m_startWindow + total.x() * k, 1e-6));
        options.setLevel(m_startLevel + total.y() * k);
        m_view.signalChanged.emitSignal();
        break;
    }
    case MoveThroughSlices: {
        // Carries the fraction over so slow drags still add up. Moving 10 pixels up gives 2.5: two
        // slices are stepped and 0.5 remains for the next move.
        m_sliceRemainder += -delta.y() / kPixelsPerSlice;
        const double whole = std::trunc(m_sliceRemainder);
        if (whole != 0.0) {
            moveSlices(whole);
            m_sliceRemainder -= whole;
        }
        break;
    }
    default:
        break;
    }
    return EventResult::accept();
}

EventResult SliceViewDefaultEventHandler::handleKeyEvent(const InputEvent &e)
{
    if (e.type != 0)
        return {};
    switch (e.key) {
    case Qt::Key_Up:
        moveSlices(1);
        return EventResult::accept();
    case Qt::Key_Down:
        moveSlices(-1);
        return EventResult::accept();
    case Qt::Key_PageUp:
        moveSlices(10);
        return EventResult::accept();
    case Qt::Key_PageDown:
        moveSlices(-10);
        return EventResult::accept();
    default:
        return {};
    }
}

EventResult SliceViewDefaultEventHandler::handleContextMenuEvent(const InputEvent &)
{
    EventResult r = EventResult::accept();
    r.menu = std::make_shared<Menu>();
    // The menu callbacks hold a plain pointer to the view, which must still exist when an entry is
    // chosen.
    r.menu->addAction("Reset", [view = &m_view] { view->fitToData(); });
    if (!m_view.intersectingViews().empty()) {
        // One switch for the slice views that show each other.
        MenuAction lines;
        lines.text = "Show Intersection Lines";
        lines.checkable = true;
        lines.checked = m_view.showIntersectionLines();
        lines.callback = [view = &m_view] {
            // The new state is taken from this view once and given to the others, so views that
            // differed end up equal instead of each being flipped.
            const bool show = !view->showIntersectionLines();
            view->setShowIntersectionLines(show);
            for (SliceView *other : view->intersectingViews())
                other->setShowIntersectionLines(show);
        };
        r.menu->entries.emplace_back(std::move(lines));
    }
    return r;
}

// m_written is initialised from m_base, so m_base has to be declared first in the class.
VolumeViewDefaultEventHandler::VolumeViewDefaultEventHandler(VolumeView &view)
    : m_view(view)
    , m_base(view.glVolumeView().viewMatrix())
    , m_written(m_base)
{
    addMapping(Pan, InputEvent::Middle, 0);
    addMapping(Primary, InputEvent::Left, 0);
    addMapping(Zoom, InputEvent::Right, 0);
    addMapping(Roll, InputEvent::Left, InputEvent::Shift);
}

// Call this before changing m_pan or m_rotation, since a rebase clears both. The exact comparison
// relies on the view handing back the very matrix that apply() gave it.
void VolumeViewDefaultEventHandler::syncBase()
{
    // Someone else moved the camera: navigation continues from there.
    if (m_view.glVolumeView().viewMatrix() != m_written)
        rebase();
}

void VolumeViewDefaultEventHandler::rebase()
{
    m_base = m_written = m_view.glVolumeView().viewMatrix();
    m_pan.setZero();
    m_rotation.setZero();
}

// Replaces the accumulated pan rather than adding to it; the rotation is kept unless the camera
// was moved from outside.
void VolumeViewDefaultEventHandler::setPan(const Eigen::Vector2d &pan)
{
    syncBase();
    m_pan = pan;
    apply();
}

void VolumeViewDefaultEventHandler::setRotation(const Eigen::Vector3d &rotation)
{
    syncBase();
    m_rotation = rotation;
    apply();
}

void VolumeViewDefaultEventHandler::apply()
{
    // The columns of the base pose are the camera's axes in world space, and its last column is
    // the camera position.
    const Eigen::Matrix3d axes = m_base.block<3, 3>(0, 0);
    // Roll first (about the base viewing axis), so rolling never tilts the viewing axis.
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(m_rotation.x(), axes.col(1).normalized())
                               * Eigen::AngleAxisd(m_rotation.y(), axes.col(0).normalized())
                               * Eigen::AngleAxisd(m_rotation.z(), axes.col(2).normalized()))
                                  .toRotationMatrix();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = r * axes;
    // Orbits the camera position around m_center. With an identity base orientation, position (0,
    // 0, 100), centre at the origin and a quarter turn in m_rotation.x, the camera ends at (100,
    // 0, 0).
    pose.block<3, 1>(0, 3) = r * (m_base.block<3, 1>(0, 3) - m_center) + m_center;
    // Pan runs along the rotated axes, normalised so that m_pan is a world distance whatever the
    // length of the base columns.
    pose.block<3, 1>(0, 3) += pose.block<3, 1>(0, 0).normalized() * m_pan.x()
                              + pose.block<3, 1>(0, 1).normalized() * m_pan.y();
    m_written = pose;
    m_view.glVolumeView().setViewMatrix(pose);
}

EventResult VolumeViewDefaultEventHandler::handleMouseEvent(const InputEvent &e)
{
    GlVolumeView &gl = m_view.glVolumeView();
    if (e.kind == InputEvent::Kind::Wheel) {
        // The sign is opposite to the slice view's: a delta of 480 halves the zoom value here.
        gl.setZoom(gl.zoom() * std::pow(2.0, -e.wheelDelta / 480.0));
        return EventResult::accept();
    }
    if (!isMouse(e))
        return {};
    if (e.type == InputEvent::Press) {
        const int action = actionFor(e.button, e.modifiers);
        if (action < 0)
            return {};
        syncBase();
        m_action = action;
        m_last = e.pos;
        gl.setInteracting(true);
        return EventResult::accept();
    }
    if (m_action < 0)
        return {};
    // Any button's release ends the drag, and setInteracting(false) is paired here with the call
    // made at the press.
    if (e.type == InputEvent::Release || (e.type == InputEvent::Move && e.buttons == 0)) {
        // A move with no button held: the release went elsewhere (a menu took it).
        const bool released = e.type == InputEvent::Release;
        m_action = -1;
        gl.setInteracting(false);
        return released ? EventResult::accept() : EventResult{};
    }
    if (e.type != InputEvent::Move)
        return {};
    const Eigen::Vector2d d = e.pos - m_last;
    m_last = e.pos;
    syncBase();
    switch (m_action) {
    case Pan:
        // The camera moves against the horizontal drag so that the scene follows the cursor. At
        // zoom 0.5, 10 pixels right add -5 to the pan.
        m_pan += Eigen::Vector2d(-d.x(), d.y()) * gl.zoom();
        break;
    case Primary:
        // 100 pixels turn the camera by one radian, about 57 degrees.
        m_rotation += Eigen::Vector3d(-d.x(), -d.y(), 0) * 0.01;
        break;
    case Roll:
        m_rotation.z() += d.x() * 0.01;
        break;
    case Zoom:
        gl.setZoom(gl.zoom() * std::exp(d.y() * 0.01));
        // Zoom is not part of the pose, so apply() is skipped.
        return EventResult::accept();
    default:
        return EventResult::accept();
    }
    apply();
    return EventResult::accept();
}

EventResult VolumeViewDefaultEventHandler::handleKeyEvent(const InputEvent &)
{
    return {};
}

EventResult VolumeViewDefaultEventHandler::handleContextMenuEvent(const InputEvent &)
{
    EventResult r = EventResult::accept();
    r.menu = std::make_shared<Menu>();
    r.menu->addAction("Reset", [this] {
        m_view.fitToData();
        // Adopts the fitted camera as the new base. It also zeroes the rotation, so that changing
        // m_center below cannot make the camera jump at the next apply().
        rebase();
        if (const SharedImageSet *set = m_view.primaryData())
            m_center = set->img()->pixelToWorld(set->img()->pixelCenter());
    });
    MenuAction slices;
    slices.text = "Show Slices";
    slices.checkable = true;
    slices.checked = m_view.showSlices() != 0;
    // Any non-zero mode switches to 0, and switching on again always selects 1.
    slices.callback = [view = &m_view] { view->setShowSlices(view->showSlices() != 0 ? 0 : 1); };
    r.menu->entries.emplace_back(std::move(slices));
    return r;
}

}  // namespace Quarvex::GUI
