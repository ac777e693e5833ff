/*
 * Draws points, lines, boxes and text by handing world or screen geometry to the current backend.
 * In a slice view, points and lines are filtered by their distance to the slice plane, while a box
 * is replaced by the polygon where the plane cuts it. Other views get the full geometry. The
 * setters emit a change signal after storing the value, and drawing computes its geometry afresh
 * from that state.
 */
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlObjects.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Quarvex {

namespace {

// Null means the view is not a slice view, which callers read as "do not filter".
const GlSliceView *asSlice(const GlView &view)
{
    return dynamic_cast<const GlSliceView *>(&view);
}

Geometry::AlignedBox boxOf(const std::vector<Eigen::Vector3d> &points)
{
    Geometry::AlignedBox box;
    for (const auto &p : points)
        box.extend(p);
    return box;
}

}  // namespace

void GlPointsObject::setColor(const QColor &color)
{
    m_color = color;
    signalChanged.emitSignal();
}

// Measures the offset from the slice centre along its normal, so position within the plane does
// not matter. An offset equal to the tolerance still counts.
bool GlPointsObject::onSlice(const GlView &view, const Eigen::Vector3d &world) const
{
    const GlSliceView *s = asSlice(view);
    if (!s || alwaysVisible())
        return true;
    const Slice &slice = s->slice().slice();
    return std::abs(slice.normal().dot(world - slice.center())) <= m_tolerance;
}

void GlPoint::draw(const GlView &view)
{
    if (onSlice(view, m_position))
        GL::Backend::drawPoints({m_position}, color(), float(m_size), GL::Space::World, typeName());
}

Geometry::AlignedBox GlPoint::bounds() const
{
    return boxOf({m_position});
}

void GlPoint::setPosition(const Eigen::Vector3d &p)
{
    m_position = p;
    signalChanged.emitSignal();
}

void GlPointCloud::draw(const GlView &view)
{
    // Filtered for this view alone; the stored points stay complete.
    std::vector<Eigen::Vector3d> shown;
    for (const auto &p : m_points)
        if (onSlice(view, p))
            shown.push_back(p);
    if (!shown.empty())
        GL::Backend::drawPoints(std::move(shown), color(), float(m_size), GL::Space::World,
                                typeName());
}

Geometry::AlignedBox GlPointCloud::bounds() const
{
    return boxOf(m_points);
}

void GlPointCloud::setPoints(std::vector<Eigen::Vector3d> points)
{
    m_points = std::move(points);
    signalChanged.emitSignal();
}

void GlLine::draw(const GlView &view)
{
    const GlSliceView *s = asSlice(view);
    const bool everything = !s || alwaysVisible();
    const double width = m_selected ? m_width + 1.0 : m_width;
    // The line is drawn from curve(), which subclasses may bend, while the handles and the label
    // below use the stored points.
    const std::vector<Eigen::Vector3d> drawn = curve();
    const bool loop = curveClosed();
    if (drawn.size() >= 2) {
        if (everything) {
            GL::Backend::drawLines(drawn, color(), float(width),
                                   loop ? GL::PrimitiveKind::LineLoop
                                        : GL::PrimitiveKind::LineStrip,
                                   GL::Space::World, typeName());
        } else {
            // In a slice view: the segments whose both ends lie on the slice.
            std::vector<Eigen::Vector3d> segments;
            const size_t n = drawn.size();
            // A loop has one more segment, and the modulo leads it back to the start: 4 points
            // give 4 segments closed and 3 open.
            for (size_t i = 0; i + 1 < n + (loop ? 1 : 0); ++i) {
                const auto &a = drawn[i], &b = drawn[(i + 1) % n];
                if (onSlice(view, a) && onSlice(view, b)) {
                    segments.push_back(a);
                    segments.push_back(b);
                }
            }
            if (!segments.empty())
                GL::Backend::drawLines(std::move(segments), color(), float(width),
                                       GL::PrimitiveKind::Lines, GL::Space::World, typeName());
        }
    }
    // The band runs from the last point to its free end, and in a slice view both must lie on the
    // slice.
    if (m_rubberBand && !m_points.empty()
        && (everything || (onSlice(view, m_points.back()) && onSlice(view, *m_rubberBand))))
        GL::Backend::drawLines(rubberBandLine(), color(), 1.0f, GL::PrimitiveKind::LineStrip,
                               GL::Space::World, typeName());
    // Handles appear while the line is selected or still being drawn.
    if (m_selected || m_rubberBand) {
        std::vector<Eigen::Vector3d> shown;
        for (const auto &p : m_points)
            if (everything || onSlice(view, p))
                shown.push_back(p);
        if (!shown.empty())
            GL::Backend::drawPoints(std::move(shown), m_pointColor.value_or(color()),
                                    float(m_pointSize), GL::Space::World, typeName());
    }
    // The label sits at the free end of the band, else at the last point. The zero vector only
    // fills in when there are no points.
    const Eigen::Vector3d &last = m_rubberBand       ? *m_rubberBand
                                  : m_points.empty() ? Eigen::Vector3d::Zero()
                                                     : m_points.back();
    const std::string label = labelText();
    if (m_labelVisible && !label.empty() && (everything || onSlice(view, last)))
        GL::Backend::drawText(label, last, color(), -1, 1, GL::Space::World, typeName(), 12);
}

// Sums the straight distances between stored points, plus the closing side and the rubber band.
// Points (0, 0, 0) and (3, 4, 0) with the band at (3, 10, 0) give 5 + 6, shown as "11.00 mm".
std::string GlLine::labelText() const
{
    double length = 0.0;
    for (size_t i = 1; i < m_points.size(); ++i)
        length += (m_points[i] - m_points[i - 1]).norm();
    // With two points the closing side would count the same stretch twice.
    if (m_closed && m_points.size() > 2)
        length += (m_points.front() - m_points.back()).norm();
    const size_t count = m_points.size() + (m_rubberBand && !m_points.empty() ? 1 : 0);
    if (m_rubberBand && !m_points.empty())
        length += (*m_rubberBand - m_points.back()).norm();
    // One position alone has no length, and the empty text keeps draw() from placing a label.
    if (count < 2)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.2f mm", length);
    return text;
}

void GlLine::setLabelVisible(bool visible)
{
    m_labelVisible = visible;
    signalChanged.emitSignal();
}

void GlLine::setSelected(bool selected)
{
    m_selected = selected;
    signalChanged.emitSignal();
}

std::vector<Eigen::Vector3d> GlLine::rubberBandLine() const
{
    if (!m_rubberBand || m_points.empty())
        return {};
    return {m_points.back(), *m_rubberBand};
}

void GlLine::setRubberBand(std::optional<Eigen::Vector3d> end)
{
    m_rubberBand = end;
    signalChanged.emitSignal();
}

// Covers the stored points, without the rubber band's free end.
Geometry::AlignedBox GlLine::bounds() const
{
    return boxOf(m_points);
}

void GlLine::setPoints(std::vector<Eigen::Vector3d> points)
{
    m_points = std::move(points);
    signalChanged.emitSignal();
}

std::array<Eigen::Vector3d, 8> GlBox::corners() const
{
    std::array<Eigen::Vector3d, 8> out;
    for (int c = 0; c < 8; ++c) {
        // Bits 0, 1 and 2 of the index choose the side along x, y and z. Corner 5 is binary 101,
        // so an extent of (10, 20, 30) gives the offset (5, -10, 15) before rotation.
        const Eigen::Vector3d s((c & 1) ? 0.5 : -0.5, (c & 2) ? 0.5 : -0.5, (c & 4) ? 0.5 : -0.5);
        out[std::size_t(c)] = m_center + m_orientation * s.cwiseProduct(m_extent);
    }
    return out;
}

void GlBox::draw(const GlView &view)
{
    const std::array<Eigen::Vector3d, 8> c = corners();
    // Depends on the corner numbering: the two ends of an edge differ in one bit, with four edges
    // along x, then four along y, then four along z.
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const GlSliceView *s = asSlice(view);
    if (!s) {
        std::vector<Eigen::Vector3d> lines;
        for (const auto &e : edges) {
            lines.push_back(c[size_t(e[0])]);
            lines.push_back(c[size_t(e[1])]);
        }
        GL::Backend::drawLines(std::move(lines), color(), float(m_width), GL::PrimitiveKind::Lines,
                               GL::Space::World, typeName());
        return;
    }
    // The polygon where the plane cuts the box: edge crossings ordered by angle in the plane.
    // A box that ends within the slice tolerance of the plane shows its section nearest to
    // the plane (a face, for a box parallel to it), moved onto the plane.
    const Slice &slice = s->slice().slice();
    const Eigen::Vector3d n = slice.normal().normalized(), o = slice.center();
    double lo = 0.0, hi = 0.0;
    // Finds the range of signed corner distances to the plane; lo and hi with opposite signs mean
    // that the plane passes through the box.
    for (size_t i = 0; i < c.size(); ++i) {
        const double d = n.dot(c[i] - o);
        lo = i == 0 ? d : std::min(lo, d);
        hi = i == 0 ? d : std::max(hi, d);
    }
    if (lo > sliceTolerance() || hi < -sliceTolerance())
        return;
    // Grows with the box's thickness across the plane, so rounding is judged in proportion, with a
    // floor of 1e-6.
    const double slack = 1e-6 * std::max(1.0, hi - lo);
    std::vector<Eigen::Vector3d> cut;
    if (hi - lo <= 2.0 * slack) {
        // A flat box lying in the plane: its corners, each once.
        for (const auto &p : c) {
            // Corners are projected onto the plane, where those of opposite faces fall together;
            // the slack test keeps one of them.
            const Eigen::Vector3d q = p - n * n.dot(p - o);
            if (std::none_of(cut.begin(), cut.end(),
                             [&](const Eigen::Vector3d &k) { return (k - q).norm() <= slack; }))
                cut.push_back(q);
        }
    } else {
        // Cuts at the plane itself if it passes through, else just inside the nearest end: a box
        // from 0.2 to 10.2 is cut at 0.20001. The flat case above ensures that the lower limit
        // does not exceed the upper one, as clamp requires.
        const double at = std::clamp(0.0, lo + slack, hi - slack);
        for (const auto &e : edges) {
            const Eigen::Vector3d &a = c[size_t(e[0])], &b = c[size_t(e[1])];
            const double da = n.dot(a - o) - at, db = n.dot(b - o) - at;
            // Only an edge with ends on different sides is cut. A corner exactly at the cut counts
            // as the upper side, so its edges are judged consistently.
            if ((da < 0) == (db < 0) || da == db)
                continue;
            // Interpolates along the edge: da = -2 and db = 6 give -2 / -8, a quarter of the way
            // from a to b. Subtracting n * at moves the point onto the slice plane.
            cut.push_back(a + (b - a) * (da / (da - db)) - n * at);
        }
    }
    if (cut.size() < 3)
        return;
    // The section of a box is convex, so the mean of its points lies inside, and sorting by angle
    // around it gives the outline without crossing lines.
    Eigen::Vector3d mid = Eigen::Vector3d::Zero();
    for (const auto &p : cut)
        mid += p;
    mid /= double(cut.size());
    // Each crossing's angle is worked out once, not at every comparison.
    const Eigen::Vector3d h = slice.horizontal(), v = slice.vertical();
    std::vector<std::pair<double, Eigen::Vector3d>> around;
    around.reserve(cut.size());
    for (const Eigen::Vector3d &p : cut)
        around.emplace_back(std::atan2(v.dot(p - mid), h.dot(p - mid)), p);
    std::sort(around.begin(), around.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // The loop primitive joins points in list order, so the sorted order has to be written back
    // before drawing.
    for (std::size_t i = 0; i < around.size(); ++i)
        cut[i] = around[i].second;
    GL::Backend::drawLines(std::move(cut), color(), float(m_width), GL::PrimitiveKind::LineLoop,
                           GL::Space::World, typeName());
}

// Built from the rotated corners, so it is the axis-aligned box around a turned one and can be
// larger than the extent.
Geometry::AlignedBox GlBox::bounds() const
{
    const std::array<Eigen::Vector3d, 8> c = corners();
    return boxOf({c.begin(), c.end()});
}

void GlBox::setCenter(const Eigen::Vector3d &c)
{
    m_center = c;
    signalChanged.emitSignal();
}

void GlBox::setExtent(const Eigen::Vector3d &e)
{
    m_extent = e;
    signalChanged.emitSignal();
}

void GlBox::setOrientation(const Eigen::Matrix3d &o)
{
    m_orientation = o;
    signalChanged.emitSignal();
}

// The position is in screen space, so the text stays put when the view's content moves, and no
// slice test applies.
void GlTextOverlay::draw(const GlView &)
{
    GL::Backend::drawText(m_text, {m_position.x(), m_position.y(), 0}, m_color, -1, 1,
                          GL::Space::Screen, typeName());
}

void GlTextOverlay::setText(std::string text)
{
    m_text = std::move(text);
    signalChanged.emitSignal();
}

}  // namespace Quarvex
