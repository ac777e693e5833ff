/*
 * Keeps the state of the 2D and 3D views, hands them input and draws them. View::draw() runs the
 * subclass's drawContent() first and then paints display objects, overlays and the border over it.
 * SliceView samples its visible sets on one plane and keeps the last result as draw items for
 * reuse, while VolumeView draws one volume with the cuts of linked slice views. Data sets, view
 * objects and linked views are raw pointers that are not deleted here; event handlers and overlays
 * are owned. Changes mostly travel through signalChanged, which the subclasses also raise when
 * their display changes, and a right press is remembered until its context menu event arrives.
 */
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/SliceSampler.h>
#include <Quarvex/Views/View.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace Quarvex::GUI {

namespace {

/// Histograms are cached per set, so the window of sets without one is computed once per
/// pixel version rather than on every repaint.
void ensureHistogram(SharedImageSet *set)
{
    // A component that is already there is kept, so calling this on each draw adds at most one per
    // set.
    if (set && !set->components().get<HistogramDataComponent>())
        set->components().add(std::make_unique<HistogramDataComponent>(set));
}

/// World corners of a frame's voxel box (outer faces, half a voxel beyond the centres).
std::vector<Eigen::Vector3d> corners(const SharedImage &image)
{
    const ImageDescriptor &d = image.descriptor();
    std::vector<Eigen::Vector3d> out;
    // The bits of c choose the side on each axis: bit 0 is x, bit 1 is y, bit 2 is z, so c = 5 is
    // the high-x, low-y, high-z corner. drawSliceOutlines relies on this order, since two corners
    // that differ in one bit share an edge.
    for (int c = 0; c < 8; ++c)
        out.push_back(
            image.pixelToWorld({(c & 1) ? d.width - 0.5 : -0.5, (c & 2) ? d.height - 0.5 : -0.5,
                                (c & 4) ? d.slices - 0.5 : -0.5}));
    return out;
}

/// The centre voxel (the one below the middle for even sizes), so that a fitted slice lies on
/// voxel centres rather than between two slices.
Eigen::Vector3d frameCenter(const SharedImage &image)
{
    // With four slices, whose centres lie at 0 to 3, the middle 1.5 is floored to slice 1.
    return image.pixelToWorld(image.pixelCenter().array().floor().matrix());
}

/// The plane of a slice view: unit normal n and offset d (n · x = d).
struct Plane
{
    Eigen::Vector3d n;
    double d;
};

Plane planeOf(const Slice &slice)
{
    // Normalizing before d is formed makes n · x - d a signed distance in world units, which the
    // intersection and outline code depends on.
    const Eigen::Vector3d n = slice.normal().normalized();
    return {n, n.dot(slice.center())};
}

/// Whether the view shows some data it accepts.
bool showsData(const View &view)
{
    // A view with an empty list, or with only data of the wrong kind, gives false and so adds no
    // line or outline to other views.
    return std::any_of(view.visibleData().begin(), view.visibleData().end(),
                       [&](const SharedImageSet *set) { return view.acceptsData(*set); });
}

/// The part of the infinite screen line through `a` along `dir` inside [0, w] × [0, h], as its
/// two end parameters; none when it misses the rectangle.
std::optional<std::pair<double, double>> clipLine(const Eigen::Vector2d &a,
                                                  const Eigen::Vector2d &dir, double w, double h)
{
    // Starts with a practically endless span and narrows it by the two borders of each axis. For a
    // = (50, 20) and dir = (1, 0) in a 200 × 100 rectangle, x gives -50 to 150 and y leaves that
    // unchanged.
    double t0 = -1e300, t1 = 1e300;
    const double lo[2] = {0.0, 0.0}, hi[2] = {w, h};
    for (int k = 0; k < 2; ++k) {
        // A line parallel to this pair of borders would divide by nearly zero. It lies wholly
        // between them, so the axis sets no limit, or wholly outside, so the line misses.
        if (std::abs(dir[k]) < 1e-12) {
            if (a[k] < lo[k] || a[k] > hi[k])
                return std::nullopt;
            continue;
        }
        double ta = (lo[k] - a[k]) / dir[k], tb = (hi[k] - a[k]) / dir[k];
        // A negative direction meets the high border first, so the two parameters must be put in
        // order before narrowing.
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    // A span of one point, as when the line just touches a corner, counts as a miss.
    if (!(t1 > t0))
        return std::nullopt;
    return std::make_pair(t0, t1);
}

}  // namespace

ViewOverlay::~ViewOverlay() = default;
ViewObject::~ViewObject() = default;

View::View(Kind kind, std::string name)
    : m_kind(kind)
    , m_name(std::move(name))
{
}

View::~View() = default;

void View::setVisibleData(std::vector<SharedImageSet *> data)
{
    // Nulls are dropped because the loops over the visible data dereference entries unchecked.
    // Duplicates are kept, unlike in showData().
    data.erase(std::remove(data.begin(), data.end(), nullptr), data.end());
    m_visibleData = std::move(data);
    signalChanged.emitSignal();
}

void View::showData(SharedImageSet *data)
{
    if (data
        && std::find(m_visibleData.begin(), m_visibleData.end(), data) == m_visibleData.end()) {
        // New data goes to the end. The order matters: primaryData() takes the first match, and
        // slice views draw in list order.
        m_visibleData.push_back(data);
        signalChanged.emitSignal();
    }
}

void View::hideData(SharedImageSet *data)
{
    // Compares addresses without dereferencing the set. One entry is removed, so a set listed
    // twice through setVisibleData() stays visible once.
    const auto it = std::find(m_visibleData.begin(), m_visibleData.end(), data);
    if (it != m_visibleData.end()) {
        m_visibleData.erase(it);
        signalChanged.emitSignal();
    }
}

void View::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    signalChanged.emitSignal();
}

std::vector<EventHandler *> View::eventHandlers() const
{
    // Pointers to the entries are sorted rather than the entries themselves, because those own
    // their handlers and must stay in place.
    std::vector<const Installed *> sorted;
    for (const auto &h : m_handlers)
        sorted.push_back(&h);
    // Higher priority comes first, and the stable sort keeps insertion order among equals: A, B
    // and C with priorities 0, 5 and 0 come out as B, A, C.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Installed *a, const Installed *b) {
        return a->priority > b->priority;
    });
    std::vector<EventHandler *> out;
    for (const Installed *h : sorted)
        out.push_back(h->handler.get());
    return out;
}

void View::addEventHandler(std::unique_ptr<EventHandler> handler, int priority)
{
    if (handler)
        m_handlers.push_back({std::move(handler), priority, m_handlerOrder++});
}

std::unique_ptr<EventHandler> View::removeEventHandler(EventHandler *handler)
{
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
        if (it->handler.get() == handler) {
            // Ownership goes back to the caller, who may destroy the handler, so a remembered
            // right click must not keep pointing at it. The click still counts as taken, so its
            // menu event is consumed with no menu.
            if (m_rightClick.handler == handler)
                m_rightClick.handler = nullptr;
            auto out = std::move(it->handler);
            m_handlers.erase(it);
            return out;
        }
    }
    return nullptr;
}

void View::addViewObject(ViewObject *object)
{
    // The object is not owned and has to be removed before it is destroyed. A second entry for the
    // same object would offer it each unconsumed event twice.
    if (object && std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
        m_objects.push_back(object);
}

void View::removeViewObject(ViewObject *object)
{
    // A menu event that arrives after the removal must not be sent to this object.
    if (m_rightClick.object == object)
        m_rightClick.object = nullptr;
    m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
}

// Links a right press to the context menu event it causes. The press runs through dispatch(),
// which notes who took it, and the menu event then goes to that taker alone. Without the link, a
// tool that used the right button could be followed by an unrelated menu from another handler.
EventResult View::handleInputEvent(const InputEvent &event)
{
    if (event.kind == InputEvent::Kind::ContextMenu) {
        // The record is cleared before anything is called, so one press answers at most one menu
        // event, and code that re-enters this method finds no pending click.
        const RightClick click = std::exchange(m_rightClick, {});
        // Menus not raised by a click, and clicks nobody took, go the normal way through objects
        // and handlers.
        if (event.type != InputEvent::MenuByClick || !click.pending || !click.taken)
            return dispatch(event, nullptr);
        // The click was used: only what used it may answer with a menu.
        EventResult r;
        if (click.object)
            r = click.object->handleInputEvent(event, glView());
        else if (click.handler)
            r = click.handler->handleInputEvent(event);
        // Set even when the taker has been removed or offers no menu, since the click is already
        // used up.
        r.consumed = true;
        return r;
    }
    if (event.kind != InputEvent::Kind::Mouse || event.type != InputEvent::Press)
        return dispatch(event, nullptr);
    // A press starts a new click; a right one waits for its menu.
    m_rightClick = RightClick{};
    if (event.button != InputEvent::Right)
        return dispatch(event, nullptr);
    // Filled locally and stored after dispatch() returns. Removals during the dispatch clear
    // m_rightClick but not this copy, which is why dispatch() itself checks that the taker is
    // still present before noting it.
    RightClick press;
    press.pending = true;
    const EventResult r = dispatch(event, &press);
    m_rightClick = press;
    return r;
}

// Offers the event to the view objects, latest added first, then to the handlers by priority, and
// stops at the first one that takes it. `press` is null except for a right press, where it
// receives the taker.
EventResult View::dispatch(const InputEvent &event, RightClick *press)
{
    // Snapshots: a handler may add or remove objects and handlers while it runs.
    const std::vector<ViewObject *> objects(m_objects.rbegin(), m_objects.rend());
    for (ViewObject *object : objects) {
        // An object called earlier in this loop may have removed, and even destroyed, this one.
        // Only addresses are compared, so the stale pointer is not followed.
        if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
            continue;
        EventResult r = object->handleInputEvent(event, glView());
        if (r.consumed) {
            if (press) {
                press->taken = true;
                // It may have left the view while it took the press (a tool that ended).
                if (std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end())
                    press->object = object;
            }
            return r;
        }
    }
    for (EventHandler *handler : eventHandlers()) {
        if (!hasHandler(handler))
            continue;
        EventResult r = handler->handleInputEvent(event);
        // A handler ends the search by returning a menu even if it does not consume the event; a
        // view object has to consume it.
        if (r.consumed || r.menu) {
            if (press) {
                press->taken = true;
                if (hasHandler(handler))
                    press->handler = handler;
            }
            return r;
        }
    }
    return {};
}

bool View::hasHandler(const EventHandler *handler) const
{
    // Compares addresses only, so the pointer may belong to a handler that no longer exists.
    return std::any_of(m_handlers.begin(), m_handlers.end(),
                       [&](const Installed &h) { return h.handler.get() == handler; });
}

ViewOverlay *View::addOverlay(std::unique_ptr<ViewOverlay> overlay, int anchor,
                              const Eigen::Vector2i &offset)
{
    if (!overlay)
        return nullptr;
    // m_overlays and m_overlayPlaces run in parallel and must grow and shrink together, as draw()
    // uses one index for both. The returned pointer is not owning and survives growth of the
    // vector, which moves the owning pointers but not the overlays.
    m_overlays.push_back(std::move(overlay));
    // Anchors count row by row through a 3 × 3 grid: 0 is top left, 2 top right, 4 the centre and
    // 8 bottom right.
    m_overlayPlaces.push_back({std::clamp(anchor, 0, 8), offset});
    signalChanged.emitSignal();
    return m_overlays.back().get();
}

std::unique_ptr<ViewOverlay> View::removeOverlay(ViewOverlay *overlay)
{
    for (size_t i = 0; i < m_overlays.size(); ++i) {
        if (m_overlays[i].get() == overlay) {
            // An overlay can also be registered as a view object, so it leaves that list before
            // the caller gets ownership. For any other overlay the cast gives null, which matches
            // no entry.
            removeViewObject(dynamic_cast<ViewObject *>(overlay));
            auto out = std::move(m_overlays[i]);
            m_overlays.erase(m_overlays.begin() + long(i));
            m_overlayPlaces.erase(m_overlayPlaces.begin() + long(i));
            signalChanged.emitSignal();
            return out;
        }
    }
    return nullptr;
}

void View::setBorderOptions(const BorderOptions &options)
{
    m_border = options;
    signalChanged.emitSignal();
}

void View::setViewport(const QRect &viewport)
{
    m_viewport = viewport;
    // Drawing and fitting read their size from the display rather than from m_viewport, so the
    // display has to be told as well.
    glView().setViewportOrigin({viewport.x(), viewport.y()});
    glView().setViewportSize(viewport.width(), viewport.height());
}

SharedImageSet *View::primaryData() const
{
    // List order decides. The result is null when there are only label maps or sets without an
    // image, and callers have to handle that.
    for (SharedImageSet *set : m_visibleData)
        if (set->modality() != Modality::Label && set->img())
            return set;
    return nullptr;
}

void View::draw() const
{
    // The content comes first because each later step paints over it.
    drawContent();
    for (GlObject *object : glView().objects())
        if (object->visible())
            object->draw(glView());
    const int w = glView().width(), h = glView().height();
    // Overlays stack from their anchor inwards, one text line apart.
    int stacked[9] = {};
    for (size_t i = 0; i < m_overlays.size(); ++i) {
        if (!m_overlays[i]->visible())
            continue;
        const int anchor = m_overlayPlaces[i].anchor;
        const int col = anchor % 3, row = anchor / 3;
        const double margin = 6.0, line = 16.0;
        Eigen::Vector2d pos(col == 0 ? margin : (col == 1 ? w / 2.0 : w - margin),
                            row == 0 ? margin : (row == 1 ? h / 2.0 : h - margin));
        // Hidden overlays are skipped before the count goes up and so leave no gap. In a view 400
        // high, two overlays at anchor 6 land at y = 394 and 378, while two at anchor 0 land at 6
        // and 22.
        pos.y() += (row == 2 ? -1.0 : 1.0) * line * stacked[anchor]++;
        pos += m_overlayPlaces[i].offset.cast<double>();
        // The last two arguments tell the overlay which way to lay itself out: -1, 0 or 1 for the
        // left, middle or right column, and -1 for the bottom row, where lines stack upwards.
        m_overlays[i]->draw(*this, pos, col - 1, row == 2 ? -1 : 1);
    }
    if (m_border.shown && w > 0 && h > 0) {
        // The line is inset by half its width so that the whole stroke stays inside the view: a
        // border 4 wide is centred on 2 and covers 0 to 4.
        const double o = m_border.width / 2.0;
        GL::Backend::drawLines({{o, o, 0}, {w - o, o, 0}, {w - o, h - o, 0}, {o, h - o, 0}},
                               m_border.color1, float(m_border.width), GL::PrimitiveKind::LineLoop,
                               GL::Space::Screen, "border");
    }
}

SliceView::SliceView(std::string name, Slice::AnatomicalPlane plane, bool cutsVolume)
    : View(cutsVolume ? SliceOfVolume : View2D, std::move(name))
    , m_gl(plane, cutsVolume)
{
    // Passes changes of the display, such as a moved slice, on to listeners of the view.
    m_gl.signalChanged.connect([this] { signalChanged.emitSignal(); });
}

bool SliceView::acceptsData(const SharedImageSet &data) const
{
    const SharedImage *frame = data.img();
    const bool volume = frame && frame->descriptor().slices > 1;
    // The two kinds have to match: a volume is shown only by a view that cuts volumes, and a
    // single-slice image only by a 2D view.
    return volume == m_gl.slice().cutsVolume();
}

void SliceView::setBlendingMode(int mode)
{
    m_blending = std::clamp(mode, 0, 1);
    signalChanged.emitSignal();
}

void SliceView::setInterpolationMode(int mode)
{
    m_interpolation = std::clamp(mode, 0, 2);
    signalChanged.emitSignal();
}

QColor SliceView::planeColor() const
{
    // A slice without an anatomical plane is given -1, which matches no case and ends up grey.
    // Other slice views and the 3D view use the same colour for this plane's lines and outlines.
    switch (m_gl.slice().slice().anatomicalPlane().value_or(Slice::AnatomicalPlane(-1))) {
    case Slice::Axial:
        return QColor(225, 75, 75);
    case Slice::Sagittal:
        return QColor(80, 195, 95);
    case Slice::Coronal:
        return QColor(85, 140, 235);
    default:
        return QColor(180, 180, 180);
    }
}

void SliceView::setIntersectingViews(std::vector<SliceView *> views)
{
    // The pointers are kept as they are, so the list must be replaced before a listed view is
    // destroyed. Null entries and this view itself are allowed, as drawing skips them.
    m_intersecting = std::move(views);
    signalChanged.emitSignal();
}

void SliceView::setShowIntersectionLines(bool show)
{
    if (show == m_showIntersectionLines)
        return;
    m_showIntersectionLines = show;
    signalChanged.emitSignal();
}

// Cuts this view's plane with the plane of each linked view in world space, projects the resulting
// line to the screen, clips it to the view and draws it in the other view's colour.
void SliceView::drawIntersectionLines() const
{
    if (!m_showIntersectionLines || m_intersecting.empty())
        return;
    const GL::ViewState state = m_gl.viewState();
    const Plane own = planeOf(m_gl.slice().slice());
    struct Cut
    {
        Eigen::Vector2d point, dir;
        QColor color;
        Plane plane;
    };
    std::vector<Cut> cuts;
    for (const SliceView *other : m_intersecting) {
        if (!other || other == this || !showsData(*other))
            continue;
        const Plane p = planeOf(other->glSliceView().slice().slice());
        // The cut runs along the cross product of the normals. Its squared length is the squared
        // sine of the angle between the planes, so the test below drops planes that are parallel
        // within about 1e-5 radians.
        const Eigen::Vector3d u = own.n.cross(p.n);
        if (u.squaredNorm() < 1e-10)
            continue;  // parallel planes do not cut
        // This is the point on both planes nearest the world origin. For own plane z = 5 and other
        // plane x = 3, u is (0, 1, 0) and the sum gives (0, 0, 5) + (3, 0, 0) = (3, 0, 5).
        const Eigen::Vector3d x0 = (own.d * p.n.cross(u) + p.d * u.cross(own.n)) / u.squaredNorm();
        // The second point lies 100 world units further along the line and serves only to find the
        // direction on screen.
        const Eigen::Vector3d a = state.project(x0), b = state.project(x0 + u.normalized() * 100.0);
        const Eigen::Vector2d dir = (b - a).head<2>();
        // A line seen end-on projects to one point and has no direction to normalize.
        if (dir.squaredNorm() < 1e-12)
            continue;
        cuts.push_back({a.head<2>(), dir.normalized(), other->planeColor(), p});
    }
    if (cuts.empty())
        return;
    // Where all three planes meet, the lines leave a gap.
    std::optional<Eigen::Vector2d> crossing;
    // The first two cuts alone fix the crossing, yet the gap is made in every line drawn.
    if (cuts.size() >= 2) {
        const Eigen::Vector3d &n1 = own.n, &n2 = cuts[0].plane.n, &n3 = cuts[1].plane.n;
        const double det = n1.dot(n2.cross(n3));
        // The determinant is near zero when the three planes have no single common point, for
        // instance when the two others are parallel; the lines are then drawn without a gap.
        if (std::abs(det) > 1e-9) {
            // Cramer's rule for three planes. With z = 5, x = 3 and y = 7 the determinant is 1 and
            // the sum gives (3, 7, 5).
            const Eigen::Vector3d x = (own.d * n2.cross(n3) + cuts[0].plane.d * n3.cross(n1)
                                       + cuts[1].plane.d * n1.cross(n2))
                                      / det;
            crossing = state.project(x).head<2>();
        }
    }
    constexpr double kGap = 14.0;
    const double w = m_gl.width(), h = m_gl.height();
    for (const Cut &cut : cuts) {
        const auto span = clipLine(cut.point, cut.dir, w, h);
        if (!span)
            continue;
        std::vector<std::pair<double, double>> pieces{*span};
        if (crossing) {
            // cut.dir has unit length, so t and kGap are both screen distances. A span of -50 to
            // 150 with t = 30 splits into -50 to 16 and 44 to 150. If the crossing lies far
            // outside the span, one piece comes out reversed and is dropped below, while the other
            // keeps the full span.
            const double t = (*crossing - cut.point).dot(cut.dir);
            pieces = {{span->first, std::min(span->second, t - kGap)},
                      {std::max(span->first, t + kGap), span->second}};
        }
        std::vector<Eigen::Vector3d> points;
        for (const auto &[t0, t1] : pieces) {
            if (!(t1 > t0))
                continue;
            const Eigen::Vector2d p0 = cut.point + t0 * cut.dir, p1 = cut.point + t1 * cut.dir;
            points.emplace_back(p0.x(), p0.y(), 0.0);
            points.emplace_back(p1.x(), p1.y(), 0.0);
        }
        if (!points.empty())
            GL::Backend::drawLines(std::move(points), cut.color, 1.0f, GL::PrimitiveKind::Lines,
                                   GL::Space::Screen, "intersection");
    }
}

void SliceView::fitToData()
{
    SharedImageSet *set = primaryData();
    // With only label maps visible there is no primary set, so the first visible set is fitted
    // instead.
    if (!set && !visibleData().empty())
        set = visibleData().front();
    if (!set || !set->img())
        return;
    const SharedImage &image = *set->img();
    // A cutting view starts again from its anatomical plane, so any tilt of the current slice is
    // lost.
    Slice slice = m_gl.slice().cutsVolume() ? Slice(m_gl.anatomicalPlane()) : Slice();
    if (!m_gl.slice().cutsVolume()) {
        // The 2D view lies in the image plane, image x to the right and y downwards.
        const Eigen::Vector3d o = image.pixelToWorld({0, 0, 0});
        // Subtracting the mapped origin cancels the translation and leaves the direction of the
        // image axis.
        Eigen::Vector3d h = image.pixelToWorld({1, 0, 0}) - o;
        Eigen::Vector3d v = image.pixelToWorld({0, 1, 0}) - o;
        h.normalize();
        // Removes the part of v along h, so that the axes are perpendicular even for a sheared
        // image. This needs h to be of unit length already.
        v = (v - v.dot(h) * h).normalized();
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.block<3, 1>(0, 0) = h;
        m.block<3, 1>(0, 1) = v;
        m.block<3, 1>(0, 2) = h.cross(v);
        slice.setMatrix(m);
    }
    // Set after the matrix, whose translation column is zero.
    slice.setCenter(frameCenter(image));
    double w = 0, h = 0;
    double minH = 1e300, maxH = -1e300, minV = 1e300, maxV = -1e300;
    // Projecting all eight corners on the slice's axes covers the whole box even when image and
    // slice are rotated against each other. Because the corners are outer faces, 256 pixels of
    // spacing 1 measure 256 rather than 255.
    for (const Eigen::Vector3d &c : corners(image)) {
        minH = std::min(minH, c.dot(slice.horizontal()));
        maxH = std::max(maxH, c.dot(slice.horizontal()));
        minV = std::min(minV, c.dot(slice.vertical()));
        maxV = std::max(maxV, c.dot(slice.vertical()));
    }
    w = maxH - minH;
    h = maxV - minV;
    slice.setSize(w, h);
    m_gl.slice().setSlice(slice);
    m_gl.setZoom(1.0);
    // The larger ratio wins, so both directions fit, with a tenth to spare. An extent of 220 × 220
    // in a 550 × 400 view gives ratios 0.4 and 0.55, hence a scale of 0.605. Without a view size
    // the scale stays as it was.
    if (m_gl.width() > 0 && m_gl.height() > 0)
        m_gl.setScale(1.1 * std::max(w / m_gl.width(), h / m_gl.height()));
}

/// What a slice view's content was drawn from: two equal keys give the same pictures.
struct SliceView::ContentKey
{
    // The state of one set that its picture depends on. An input that sampling starts to use must
    // be added here and to the comparison, or an outdated picture will be drawn again.
    struct Set
    {
        const SharedImageSet *set = nullptr;
        const SharedImage *frame = nullptr;
        uint64_t version = 0;
        // Eigen leaves fixed-size matrices uninitialized, so zeros are needed for two sets without
        // a frame to compare equal.
        Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
        Eigen::Vector3d spacing = Eigen::Vector3d::Zero();
        bool label = false;
        IntensityMapping mapping;
        LabelColorTable colors;
        /// A cropping mask's borders; zero without one (Eigen leaves its vectors unset).
        std::pair<Eigen::Vector3i, Eigen::Vector3i> crop{Eigen::Vector3i::Zero(),
                                                         Eigen::Vector3i::Zero()};

        bool operator==(const Set &o) const
        {
            // The mapping is compared member by member, so a new member that affects the picture
            // has to be listed here too.
            const IntensityMapping &a = mapping, &b = o.mapping;
            return set == o.set && frame == o.frame && version == o.version && pose == o.pose
                   && spacing == o.spacing && label == o.label && colors == o.colors
                   && crop == o.crop && a.lo == b.lo && a.hi == b.hi && a.alpha == b.alpha
                   && a.interpolation == b.interpolation && a.blending == b.blending
                   && a.maskingMode == b.maskingMode && a.maskingColor == b.maskingColor;
        }
    };
    // Panning, zooming, scrolling and rotating reach the key through these three vectors.
    Eigen::Vector3d origin, du, dv;
    int width = 0, height = 0;
    int interpolation = 0, blending = 0;
    // Back-ends that draw label maps themselves get different items, so switching between the two
    // kinds must not reuse the pictures.
    bool labelLayers = false;
    std::vector<Set> sets;

    bool operator==(const ContentKey &o) const
    {
        return origin == o.origin && du == o.du && dv == o.dv && width == o.width
               && height == o.height && interpolation == o.interpolation && blending == o.blending
               && labelLayers == o.labelLayers && sets == o.sets;
    }
};

struct SliceView::Content
{
    // A cache of one entry: the items are in drawing order and match this key alone.
    ContentKey key;
    std::vector<GL::DrawItem> items;
};

// Has to follow the definition of Content, since deleting one through a std::unique_ptr needs the
// complete type.
SliceView::~SliceView() = default;

// Collects the accepted sets, describes them in a key, and either repeats the stored items or
// samples anew and stores the result. With no accepted data or no back-end it returns early,
// without intersection lines.
void SliceView::drawContent() const
{
    const GlSliceView &gl = m_gl;
    if (gl.width() <= 0 || gl.height() <= 0)
        return;
    std::vector<const SharedImageSet *> sets;
    for (SharedImageSet *set : visibleData()) {
        if (!acceptsData(*set))
            continue;
        if (set->modality() != Modality::Label)
            ensureHistogram(set);
        sets.push_back(set);
    }
    if (sets.empty())
        return;
    const SliceGeometry g = SliceGeometry::fromViewState(gl.viewState());
    GL::Backend *b = GL::Backend::current();
    if (!b)
        return;
    // The pictures of a view whose plane, data and display settings did not change are drawn
    // again as they are: stepping through another view's slices reslices only that view.
    // Frames with a deformation, or drawn through a mask other than a cropping box, are drawn
    // anew each time (those can change unseen).
    ContentKey key;
    key.origin = g.origin;
    key.du = g.du;
    key.dv = g.dv;
    key.width = g.width;
    key.height = g.height;
    key.interpolation = m_interpolation;
    key.blending = m_blending;
    key.labelLayers = b->wantsLabelLayers();
    // The key covers the whole view, so a single set that cannot be tracked turns off reuse for
    // all of them.
    bool cacheable = true;
    for (const SharedImageSet *set : sets) {
        const SharedImage *frame = set->img();
        ContentKey::Set k;
        k.set = set;
        k.frame = frame;
        k.label = set->modality() == Modality::Label;
        if (k.label)
            k.colors = SliceSampler::colorsFor(*set);
        else
            k.mapping = SliceSampler::mappingFor(*set, m_interpolation);
        if (frame) {
            k.version = frame->memVersion();
            k.pose = frame->matrix();
            k.spacing = frame->descriptor().spacing;
            cacheable = cacheable && !frame->deformation();
            // Label maps are drawn whatever their mask; images through it when masking is on.
            if (frame->mask() && !k.label && k.mapping.maskingMode != 0) {
                // A cropping box is fully described by its borders, so they go into the key and a
                // moved box is noticed. Other masks have nothing here to compare.
                if (const auto *box = dynamic_cast<const CroppingMask *>(frame->mask().get()))
                    k.crop = box->border();
                else
                    cacheable = false;
            }
        }
        key.sets.push_back(std::move(k));
    }
    if (cacheable && m_content && m_content->key == key) {
        for (const GL::DrawItem &item : m_content->items)
            b->draw(item);
        // Drawn on both paths and never stored, because the lines depend on the planes of other
        // views, which the key does not contain.
        drawIntersectionLines();
        return;
    }
    auto content = std::make_unique<Content>();
    content->key = std::move(key);
    const std::vector<Eigen::Vector3d> rect
        = {{0, 0, 0}, {double(gl.width()), double(gl.height()), 0}};
    // Renders a run of sets into one picture, so that they are blended with each other, and both
    // stores and draws it.
    const auto drawImages = [&](const std::vector<const SharedImageSet *> &group) {
        if (group.empty())
            return;
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Image;
        item.space = GL::Space::Screen;
        item.vertices = rect;
        item.image
            = SliceSampler::render(group, g, Qt::transparent, m_interpolation, 0, m_blending);
        item.tag = "slice";
        // The cache takes its copy first, as the item is moved into the back-end afterwards.
        content->items.push_back(item);
        b->draw(std::move(item));
    };
    if (!b->wantsLabelLayers()) {
        drawImages(sets);
    } else {
        // The back-end draws label maps itself: each becomes a layer of label values with its
        // colours, between the images drawn before and after it.
        std::vector<const SharedImageSet *> group;
        // Neighbouring images share one picture, and a label map ends the run so that the list
        // order is kept. Image A, labels L, image B give three items, while A, B, L give two.
        for (const SharedImageSet *set : sets) {
            if (set->modality() != Modality::Label) {
                group.push_back(set);
                continue;
            }
            drawImages(group);
            // Without this the images below the label map would be drawn again above it.
            group.clear();
            auto layer = std::make_shared<GL::LabelLayer>();
            layer->width = g.width;
            layer->height = g.height;
            // The sampler writes through a raw pointer, so the buffer needs its full size
            // beforehand. Widening before the multiplication avoids int overflow.
            layer->values.resize(size_t(g.width) * size_t(g.height));
            QRect bounds;
            SliceSampler::sampleLabels(*set->img(), g, layer->values.data(), 0, &bounds);
            layer->bounds = bounds;
            layer->colors = SliceSampler::colorsFor(*set);
            GL::DrawItem item;
            item.kind = GL::PrimitiveKind::LabelMap;
            item.space = GL::Space::Screen;
            item.vertices = rect;
            item.labels = std::move(layer);
            item.tag = "labels";
            content->items.push_back(item);
            b->draw(std::move(item));
        }
        drawImages(group);
    }
    // After a draw that cannot be reused the old entry is dropped, so the next draw has nothing
    // outdated to match.
    m_content = cacheable ? std::move(content) : nullptr;
    drawIntersectionLines();
}

VolumeView::VolumeView(std::string name)
    : View(View3D, std::move(name))
{
    m_gl.signalChanged.connect([this] { signalChanged.emitSignal(); });
    // Listens to the view's own signal, so that any change of the visible data also refreshes the
    // display's list of volumes. Label maps are left out of it.
    signalChanged.connect([this] {
        std::vector<const SharedImageSet *> volumes;
        for (SharedImageSet *set : visibleData())
            if (set->modality() != Modality::Label && acceptsData(*set))
                volumes.push_back(set);
        m_gl.setVolumes(std::move(volumes));
    });
}

bool VolumeView::acceptsData(const SharedImageSet &data) const
{
    const SharedImage *frame = data.img();
    return frame && frame->descriptor().slices > 1;
}

void VolumeView::setSliceViews(std::vector<const SliceView *> views)
{
    m_sliceViews = std::move(views);
    signalChanged.emitSignal();
}

void VolumeView::setShowSlices(int mode)
{
    if (mode == m_showSlices)
        return;
    m_showSlices = mode;
    signalChanged.emitSignal();
}

void VolumeView::drawSliceOutlines(const SharedImage &frame) const
{
    // Only zero is told apart here; any other mode draws the outlines.
    if (m_showSlices == 0)
        return;
    const std::vector<Eigen::Vector3d> box = corners(frame);
    for (const SliceView *view : m_sliceViews) {
        if (!view || !showsData(*view))
            continue;
        const Slice &slice = view->glSliceView().slice().slice();
        const Plane p = planeOf(slice);
        // The plane's cut through the frame's box: where it crosses the box's twelve edges.
        std::vector<Eigen::Vector3d> points;
        for (int a = 0; a < 8; ++a)
            for (int bit = 1; bit < 8; bit <<= 1) {
                // Pairing a corner with the one that has an extra bit set visits each edge once,
                // from its low end: 12 of the 24 combinations remain.
                const int b = a | bit;
                if (b == a)
                    continue;
                const double fa = p.n.dot(box[size_t(a)]) - p.d, fb = p.n.dot(box[size_t(b)]) - p.d;
                if ((fa < 0) == (fb < 0) || fa == fb)
                    continue;
                // Linear interpolation to the point where the signed distance is zero. Distances
                // of -2 and 6 give -2 / -8 = 0.25, a quarter of the way from a to b.
                points.push_back(box[size_t(a)]
                                 + (box[size_t(b)] - box[size_t(a)]) * (fa / (fa - fb)));
            }
        // Fewer than three points enclose no area.
        if (points.size() < 3)
            continue;
        // The points come in edge order, which would make the loop cross itself. The cut of a box
        // is convex, so sorting by angle around the mean, measured in the slice's own axes, gives
        // the outline.
        Eigen::Vector3d mid = Eigen::Vector3d::Zero();
        for (const auto &q : points)
            mid += q;
        mid /= double(points.size());
        const Eigen::Vector3d h = slice.horizontal(), v = slice.vertical();
        std::sort(points.begin(), points.end(),
                  [&](const Eigen::Vector3d &x, const Eigen::Vector3d &y) {
                      return std::atan2((x - mid).dot(v), (x - mid).dot(h))
                             < std::atan2((y - mid).dot(v), (y - mid).dot(h));
                  });
        GL::Backend::drawLines(std::move(points), view->planeColor(), 1.5f,
                               GL::PrimitiveKind::LineLoop, GL::Space::World, "slices");
    }
}

void VolumeView::setRenderMode(int mode)
{
    m_renderMode = std::clamp(mode, 0, 5);
    m_gl.setDirty();
}

void VolumeView::fitToData()
{
    SharedImageSet *set = primaryData();
    if (!set || !acceptsData(*set))
        return;
    const SharedImage &image = *set->img();
    const Eigen::Vector3d c = frameCenter(image);
    const Eigen::Vector3d e = image.descriptor().extent();
    const double m = e.maxCoeff();
    Eigen::Matrix4d pose;
    // The columns are the camera's axes and position: its x is world x, its y is world z, so z
    // points up, and its third axis points away from the volume. The camera stands twice the
    // largest extent in front of the centre along y, so an extent of 300 puts it 600 away.
    pose << 1, 0, 0, c.x(), 0, 0, -1, c.y() - 2 * m, 0, 1, 0, c.z(), 0, 0, 0, 1;
    m_gl.setViewMatrix(pose);
    // Based on the shorter side, so that the largest extent fits both ways: 300 in a 600 × 400
    // view gives 1.15 * 300 / 400 = 0.8625.
    if (m_gl.width() > 0 && m_gl.height() > 0)
        m_gl.setZoom(1.15 * m / std::min(m_gl.width(), m_gl.height()));
}

void VolumeView::drawContent() const
{
    GL::Backend *b = GL::Backend::current();
    if (!b || m_gl.width() <= 0 || m_gl.height() <= 0)
        return;
    // The first label map that shows something in 3D goes into the image's rays.
    std::shared_ptr<GL::VolumeLabels> labels;
    for (SharedImageSet *set : visibleData())
        if (set->modality() == Modality::Label && acceptsData(*set))
            if ((labels = CpuVolumeRenderer::labelsFor(*set)))
                break;
    for (SharedImageSet *set : visibleData()) {
        if (set->modality() == Modality::Label || !acceptsData(*set))
            continue;
        ensureHistogram(set);
        auto volume = CpuVolumeRenderer::itemFor(*set, m_renderMode);
        // A set without a renderable item does not use up the view's single volume; the next set
        // gets its turn.
        if (!volume)
            continue;
        // The image fades by its 3D alpha where label surfaces are shown with it, so that
        // labels inside the body can be seen.
        if (labels) {
            volume->labels = labels;
            if (const auto *options = set->components().get<DisplayOptions3d>())
                volume->alpha = std::clamp(options->alpha(), 0.0, 1.0);
        }
        // Interaction quality only for volumes large enough to need it.
        const std::optional<ByteSize> threshold = m_gl.lowQualityBudget();
        // With no threshold set, every volume counts as large.
        const bool large = !threshold || set->img()->descriptor().byteSize() > threshold->bytes();
        volume->lowQuality
            = m_gl.interacting() && m_gl.useLowQualityRenderingDuringInteraction() && large;
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Volume;
        item.space = GL::Space::Screen;
        item.vertices = {{0, 0, 0}, {double(m_gl.width()), double(m_gl.height()), 0}};
        item.volume = std::move(volume);
        item.tag = "volume";
        b->draw(std::move(item));
        // The outlines follow the box of the volume just drawn, so a view without a volume shows
        // none.
        drawSliceOutlines(*set->img());
        break;  // one volume per 3D view
    }
}

}  // namespace Quarvex::GUI
