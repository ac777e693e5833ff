/*
 * Draws a circle in space as a closed line loop computed from a centre, a radius and two
 * perpendicular unit axes. In a slice view it appears only when it lies in the slice plane, unless
 * it is set to be shown regardless.
 */
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlCircle.h>

#include <Eigen/Geometry>

#include <cmath>

namespace Quarvex {

void GlCircle::setCircle(const Eigen::Vector3d &center, const Eigen::Vector3d &axisU,
                         const Eigen::Vector3d &axisV, double radiusMm)
{
    m_center = center;
    if (axisU.norm() > 0.0 && axisV.norm() > 0.0) {
        const Eigen::Vector3d u = axisU.normalized();
        // Removes the part of axisV along u: with u = (1, 0, 0), axisV (3, 4, 0) leaves (0, 4, 0).
        // Zero or parallel axes span no plane, so the previous axes are kept.
        const Eigen::Vector3d v = axisV - u * u.dot(axisV);
        if (v.norm() > 1e-12 * axisV.norm()) {
            m_u = u;
            m_v = v.normalized();
        }
    }
    m_radius = radiusMm;
    signalChanged.emitSignal();
}

void GlCircle::setRadius(double radiusMm)
{
    m_radius = radiusMm;
    signalChanged.emitSignal();
}

// The first point is not repeated at the end, since the loop primitive closes the line.
std::vector<Eigen::Vector3d> GlCircle::outline(int segments) const
{
    std::vector<Eigen::Vector3d> points;
    points.reserve(std::size_t(segments));
    for (int i = 0; i < segments; ++i) {
        const double angle = 2.0 * M_PI * i / segments;
        points.push_back(m_center + m_radius * (std::cos(angle) * m_u + std::sin(angle) * m_v));
    }
    return points;
}

void GlCircle::draw(const GlView &view)
{
    if (!visible() || m_radius <= 0.0)
        return;
    if (const auto *s = dynamic_cast<const GlSliceView *>(&view); s && !alwaysVisible()) {
        // A cosine of 0.999 allows a tilt of about 2.6 degrees; the absolute value accepts
        // opposite normals.
        const Eigen::Vector3d planeNormal = s->slice().slice().normal();
        if (std::abs(planeNormal.normalized().dot(normal())) < 0.999 || !onSlice(view, m_center))
            return;
    }
    GL::Backend::drawLines(outline(), color(), float(m_width), GL::PrimitiveKind::LineLoop,
                           GL::Space::World, typeName());
}

Geometry::AlignedBox GlCircle::bounds() const
{
    Geometry::AlignedBox box;
    // Sixteen samples can leave the box short by up to about 2% of the radius.
    for (const Eigen::Vector3d &p : outline(16))
        box.extend(p);
    return box;
}

}  // namespace Quarvex
