#pragma once

#include <Eigen/Core>

#include <limits>

namespace Quarvex::Geometry {

/// Axis-aligned box in world millimetres; the default box is empty ("whole image" to callers
/// that say so).
struct AlignedBox
{
    Eigen::Vector3d min = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d max = Eigen::Vector3d::Constant(-std::numeric_limits<double>::infinity());

    AlignedBox() = default;
    AlignedBox(const Eigen::Vector3d &lower, const Eigen::Vector3d &upper)
        : min(lower)
        , max(upper)
    {
    }

    bool isEmpty() const { return (min.array() > max.array()).any(); }
    Eigen::Vector3d center() const { return 0.5 * (min + max); }
    /// Full size along each axis (max − min).
    Eigen::Vector3d extent() const { return max - min; }
    bool contains(const Eigen::Vector3d &p) const
    {
        return (p.array() >= min.array()).all() && (p.array() <= max.array()).all();
    }
    void extend(const Eigen::Vector3d &p)
    {
        min = min.cwiseMin(p);
        max = max.cwiseMax(p);
    }
    bool operator==(const AlignedBox &o) const { return min == o.min && max == o.max; }
};

}  // namespace Quarvex::Geometry
