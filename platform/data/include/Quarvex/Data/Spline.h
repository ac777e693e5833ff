#pragma once

#include <Eigen/Core>

#include <vector>

namespace Quarvex {

/// A centripetal-free (uniform) Catmull-Rom spline through control points in world millimetres,
/// open or closed. The contour shapes, their rasteriser and the contour propagation sample it.
class Spline
{
public:
    /// Points per segment of the dense curve that the contour shapes draw and the contour
    /// rasteriser fills: one density, so the pixels written match the outline shown.
    static constexpr int kSamplesPerSegment = 16;

    Spline(std::vector<Eigen::Vector3d> points, bool closed);

    const std::vector<Eigen::Vector3d> &points() const { return m_points; }
    bool closed() const { return m_closed; }
    /// Number of curve segments (points for a closed spline, points - 1 for an open one).
    int segments() const;
    /// Point at parameter t in [0, segments()]; segment i runs from point i to point i + 1.
    Eigen::Vector3d at(double t) const;
    /// `perSegment` points on every segment, the end point of an open spline added last.
    std::vector<Eigen::Vector3d> polyline(int perSegment) const;
    /// `n` points uniform in the parameter; a closed spline does not repeat its first point.
    std::vector<Eigen::Vector3d> getParametricUniformSamples(int n) const;
    /// `k` control points of a closed spline approximating this curve, spaced evenly along its
    /// arc length; with `startAtFirst` the first one is the curve's start.
    std::vector<Eigen::Vector3d> getApproximateClosedSpline(int k, bool startAtFirst) const;

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_closed;
};

}  // namespace Quarvex
