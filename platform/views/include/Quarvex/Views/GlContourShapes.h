#pragma once

#include <Quarvex/Views/GlObjects.h>

namespace Quarvex {

/// A polyline through its points, open or closed.
class GlPolyLine : public GlLine
{
public:
    std::string typeName() const override { return "GlPolyLine"; }
};

/// A Catmull-Rom spline through its points, open or closed (the same curve that the contour
/// rasteriser fills).
class GlSpline : public GlLine
{
public:
    std::string typeName() const override { return "GlSpline"; }

protected:
    std::vector<Eigen::Vector3d> curve() const override;
};

/// A spline placed point by point along image edges (SmartSplineManipulator). While placing
/// (its rubber band shown) it is drawn open, as a trace from the first point to the last, and
/// the line on to the mouse is the path along the edges that a click there would add.
class GlSmartSpline : public GlSpline
{
public:
    std::string typeName() const override { return "GlSmartSpline"; }
    /// The path from the last point to the rubber band's end (both included); empty for a
    /// straight line.
    void setPendingPath(std::vector<Eigen::Vector3d> path);
    const std::vector<Eigen::Vector3d> &pendingPath() const { return m_pendingPath; }

protected:
    std::vector<Eigen::Vector3d> curve() const override;
    bool curveClosed() const override { return closed() && !rubberBand(); }
    std::vector<Eigen::Vector3d> rubberBandLine() const override;

private:
    std::vector<Eigen::Vector3d> m_pendingPath;
};

/// A closed free-hand outline; its internal points are a thinned set of the drawn ones, spaced
/// about `spacing` millimetres apart, through which a spline follows the outline.
class GlLoop : public GlLine
{
public:
    GlLoop() { setClosed(true); }
    std::string typeName() const override { return "GlLoop"; }
    std::vector<Eigen::Vector3d> internalPoints(double spacing = 5.0) const;
};

}  // namespace Quarvex
