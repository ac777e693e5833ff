/*
 * Finds the annotation under the mouse by filtering a frame's list for one geometry at a time.
 * Landmarks and lines are compared after projection through the stored view, so their pick range
 * stays the same in pixels at any zoom. Boxes need no view and are tested in the image's pixel
 * coordinates instead. The results are positions in the list passed in and lose their meaning once
 * that list changes.
 */
#include "tools/geometric/AnnotationPicking.h"

#include <Quarvex/Data/Image.h>

#include <algorithm>
#include <limits>
#include <variant>

namespace Quarvex {

AnnotationPicker::AnnotationPicker(const GL::ViewState &projection)
    : m_projection(projection)
{
}

double AnnotationPicker::radius(double pointSize)
{
    return std::max(0.5 * pointSize, 10.0);
}

double AnnotationPicker::screenDistance(const Eigen::Vector3d &a, const Eigen::Vector3d &b) const
{
    return (m_projection.project(a) - m_projection.project(b)).norm();
}

Eigen::Vector3d AnnotationPicker::closestPoint(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                                               const Eigen::Vector3d &p)
{
    const Eigen::Vector3d d = b - a;
    const double length2 = d.squaredNorm();
    // A segment of no length has no direction, and the division below would be by zero.
    if (length2 <= 0.0)
        return a;
    // The clamp keeps the result between the ends: for a = (0,0,0), b = (10,0,0) and p = (12,3,0)
    // the factor is 120 / 100 = 1.2, cut to 1, which gives b.
    return a + d * std::clamp((p - a).dot(d) / length2, 0.0, 1.0);
}

std::optional<std::size_t> AnnotationPicker::landmark(const std::vector<GeometricAnnotation> &frame,
                                                      const Eigen::Vector3d &mouse,
                                                      double pointSize) const
{
    std::optional<std::size_t> nearest;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const auto *p = std::get_if<Eigen::Vector3d>(&frame[i].geometry);
        if (!p)
            continue;
        const double d = (*p - mouse).squaredNorm();
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    // Only the landmark nearest in the world is tested on the screen; when it is out of range, no
    // other one is tried.
    if (!nearest
        || screenDistance(std::get<Eigen::Vector3d>(frame[*nearest].geometry), mouse)
               >= radius(pointSize))
        return std::nullopt;
    return nearest;
}

std::optional<AnnotationPicker::LineHandle>
AnnotationPicker::line(const std::vector<GeometricAnnotation> &frame, const Eigen::Vector3d &mouse,
                       double pointSize) const
{
    const double r = radius(pointSize);
    std::optional<LineHandle> picked;
    // Starting at the radius lets the one strict comparison serve as range test and as search for
    // the minimum; on a tie the earlier candidate stays.
    double best = r;
    const auto consider = [&](const LineHandle &candidate) {
        const double d = screenDistance(candidate.point, mouse);
        if (d < best) {
            best = d;
            picked = candidate;
        }
    };
    const auto lines = [&](const auto &visit) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            if (const auto *l = std::get_if<Geometry::LineSegment>(&frame[i].geometry))
                visit(i, *l);
    };
    lines([&](std::size_t i, const Geometry::LineSegment &l) {
        consider({i, l.start(), LinePart::Start, {0, 0, 0}, {0, 0, 0}});
        consider({i, l.end(), LinePart::End, {0, 0, 0}, {0, 0, 0}});
    });
    if (picked)
        return picked;
    lines([&](std::size_t i, const Geometry::LineSegment &l) {
        const Eigen::Vector3d c = closestPoint(l.start(), l.end(), mouse);
        // The offsets let a drag rebuild both ends from the moved point: for a line from (0,0,0)
        // to (10,0,0) held at (4,0,0) they are (-4,0,0) and (6,0,0).
        consider({i, c, LinePart::Segment, l.start() - c, l.end() - c});
    });
    return picked;
}

std::optional<std::size_t> AnnotationPicker::box(const std::vector<GeometricAnnotation> &frame,
                                                 const Eigen::Vector3d &mouse, const Image &image)
{
    const int axes = image.descriptor().slices >= 2 ? 3 : 2;
    const Eigen::Vector3d m = image.worldToPixel(mouse);
    std::optional<std::size_t> candidate;
    Eigen::Vector3d candidateLo, candidateHi;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const auto *b = std::get_if<Geometry::AlignedBox>(&frame[i].geometry);
        if (!b)
            continue;
        const Eigen::Vector3d p = image.worldToPixel(b->min), q = image.worldToPixel(b->max);
        // The box's world minimum need not be the smaller pixel coordinate on each axis, so the
        // corners are sorted again.
        const Eigen::Vector3d lo = p.cwiseMin(q), hi = p.cwiseMax(q);
        bool inside = true, nested = true;
        for (int a = 0; a < axes; ++a) {
            inside = inside && lo[a] < m[a] && m[a] < hi[a];
            // Testing `candidate` first keeps the corner vectors from being read before they are
            // set.
            nested = nested && candidate && candidateLo[a] < lo[a] && hi[a] < candidateHi[a];
        }
        // The first box around the mouse is taken, and a later one replaces it only when strictly
        // inside it on every compared axis. If the candidate spans 0 to 10 on each axis, a box
        // from 2 to 8 takes over but one from 5 to 15 does not.
        if (inside && (!candidate || nested)) {
            candidate = i;
            candidateLo = lo;
            candidateHi = hi;
        }
    }
    return candidate;
}

}  // namespace Quarvex
