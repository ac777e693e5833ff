#include <Quarvex/Data/Spline.h>
#include <Quarvex/Views/GlContourShapes.h>

namespace Quarvex {

std::vector<Eigen::Vector3d> GlSpline::curve() const
{
    if (points().size() < 3)
        return points();
    return Spline(points(), closed()).polyline(Spline::kSamplesPerSegment);
}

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
