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

/// A spline placed point by point. It follows no image edges: it is a plain closed spline.
class GlSmartSpline : public GlSpline
{
public:
    std::string typeName() const override { return "GlSmartSpline"; }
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
