/*
 * Supplies the curves that contour shapes draw through their points, and thins a hand-drawn loop
 * to spaced points.
 */
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Views/GlContourShapes.h>

namespace Quarvex {

std::vector<Eigen::Vector3d> GlSpline::curve() const
{
    // Fewer than three points are returned as they are, joined by straight lines.
    if (points().size() < 3)
        return points();
    return Spline(points(), closed()).polyline(Spline::kSamplesPerSegment);
}

void GlSmartSpline::setPendingPath(std::vector<Eigen::Vector3d> path)
{
    m_pendingPath = std::move(path);
    signalChanged.emitSignal();
}

std::vector<Eigen::Vector3d> GlSmartSpline::curve() const
{
    if (!rubberBand() || points().size() < 3)
        return GlSpline::curve();
    // While the rubber band is out, the spline stays open, because the contour is still growing at
    // its end.
    return Spline(points(), false).polyline(Spline::kSamplesPerSegment);
}

std::vector<Eigen::Vector3d> GlSmartSpline::rubberBandLine() const
{
    // A pending path replaces the straight band only if it has two points and a band is active.
    if (m_pendingPath.size() < 2 || !rubberBand() || points().empty())
        return GlSpline::rubberBandLine();
    return m_pendingPath;
}

// Measures from the last kept point: with spacing 2, positions 0, 1, 2.5 and 3 on a line keep 0
// and 2.5.
std::vector<Eigen::Vector3d> GlLoop::internalPoints(double spacing) const
{
    const std::vector<Eigen::Vector3d> &drawn = points();
    std::vector<Eigen::Vector3d> out;
    for (const Eigen::Vector3d &p : drawn)
        if (out.empty() || (p - out.back()).norm() >= spacing)
            out.push_back(p);
    // The outline closes on itself: a last point too near the first is dropped.
    while (out.size() > 3 && (out.back() - out.front()).norm() < spacing / 2)
        out.pop_back();
    return out;
}

}  // namespace Quarvex
