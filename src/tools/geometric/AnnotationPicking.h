#pragma once

#include "dataset/GeometricAnnotation.h"

#include <Quarvex/Views/Slice.h>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

class Image;

/// What the mouse is over among the annotations of one frame, in one view. Landmarks and line
/// measurements are found by their distance on the screen (view pixels) within a pick radius
/// that grows with the drawn size; boxes by containing the mouse. Every annotation of the frame
/// can be picked, whatever slice it lies on, as the renderers draw every one of them in every
/// view. Ties go to the earlier annotation of the frame's list. Plain computation; any thread.
class AnnotationPicker
{
public:
    /// The part of a line measurement the mouse holds.
    enum class LinePart : uint32_t { Start = 0, End = 1, Segment = 2 };

    /// A line measurement under the mouse: which one, the picked point and, for the whole
    /// segment, the offsets of its ends from that point.
    struct LineHandle
    {
        std::size_t index = 0;
        Eigen::Vector3d point = Eigen::Vector3d::Zero();
        LinePart part = LinePart::Start;
        Eigen::Vector3d startOffset = Eigen::Vector3d::Zero();
        Eigen::Vector3d endOffset = Eigen::Vector3d::Zero();
    };

    /// A view: how it projects world points to pixels.
    explicit AnnotationPicker(const GL::ViewState &projection);

    /// Pick radius in pixels for things drawn `pointSize` pixels large: half the size, at least
    /// 10 pixels.
    static double radius(double pointSize);
    /// Distance on the screen between two world points.
    double screenDistance(const Eigen::Vector3d &a, const Eigen::Vector3d &b) const;

    /// The landmark under the mouse: the one nearest to it in the world, when it lies within
    /// the radius on the screen.
    std::optional<std::size_t> landmark(const std::vector<GeometricAnnotation> &frame,
                                        const Eigen::Vector3d &mouse, double pointSize) const;
    /// The line measurement under the mouse: an end point within the radius (the nearest on
    /// the screen) wins over any segment; failing that, the segment whose point closest to the
    /// mouse is nearest on the screen.
    std::optional<LineHandle> line(const std::vector<GeometricAnnotation> &frame,
                                   const Eigen::Vector3d &mouse, double pointSize) const;
    /// The box that contains the mouse, compared in the image's pixel coordinates on x and y,
    /// and on z for a volume. Of nested boxes the innermost wins, of overlapping ones the earlier.
    static std::optional<std::size_t> box(const std::vector<GeometricAnnotation> &frame,
                                          const Eigen::Vector3d &mouse, const Image &image);

    /// The point of the segment from a to b closest to p.
    static Eigen::Vector3d closestPoint(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                                        const Eigen::Vector3d &p);

private:
    GL::ViewState m_projection;
};

}  // namespace Quarvex
