/*
 * Draws a list of world points as one line, open or closed, in whichever view asks, without a
 * slice test.
 */
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlFreeform.h>

#include <utility>

namespace Quarvex {

void GlFreeform::setPoints(std::vector<Eigen::Vector3d> points)
{
    m_points = std::move(points);
    signalChanged.emitSignal();
}

void GlFreeform::setClosed(bool closed)
{
    m_closed = closed;
    signalChanged.emitSignal();
}

void GlFreeform::draw(const GlView &)
{
    // A single point makes no line, so nothing is recorded.
    if (!visible() || m_points.size() < 2)
        return;
    GL::Backend::drawLines(m_points, color(), float(m_width),
                           m_closed ? GL::PrimitiveKind::LineLoop : GL::PrimitiveKind::LineStrip,
                           GL::Space::World, typeName());
}

// Covers the stored points even while the object is hidden.
Geometry::AlignedBox GlFreeform::bounds() const
{
    Geometry::AlignedBox box;
    for (const Eigen::Vector3d &p : m_points)
        box.extend(p);
    return box;
}

}  // namespace Quarvex
