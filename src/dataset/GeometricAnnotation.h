#pragma once

#include <Quarvex/Data/AlignedBox.h>
#include <Quarvex/Data/LineSegment.h>

#include <Eigen/Core>

#include <cstdint>
#include <variant>

namespace Quarvex {

/// One geometric annotation of a dataset frame; all geometry is in world millimetres.
struct GeometricAnnotation
{
    /// Position of the annotation's type in its layer's list of annotation types.
    uint64_t type = 0;
    /// A landmark point, a bounding box (lower-left-front corner first) or a line measurement.
    std::variant<Eigen::Vector3d, Geometry::AlignedBox, Geometry::LineSegment> geometry
        = Eigen::Vector3d(0.0, 0.0, 0.0);

    bool operator==(const GeometricAnnotation &other) const;
    bool operator!=(const GeometricAnnotation &other) const { return !(*this == other); }
};

}  // namespace Quarvex
