/*
 * A plain value type that stores two end points unchecked and derives the length from them on
 * demand.
 */
#pragma once

#include <Eigen/Core>

namespace Quarvex::Geometry {

/// Straight segment between two points in world millimetres.
class LineSegment
{
public:
    LineSegment() = default;
    LineSegment(const Eigen::Vector3d &start, const Eigen::Vector3d &end)
        : m_start(start)
        , m_end(end)
    {
    }

    const Eigen::Vector3d &start() const { return m_start; }
    const Eigen::Vector3d &end() const { return m_end; }
    void setStart(const Eigen::Vector3d &start) { m_start = start; }
    void setEnd(const Eigen::Vector3d &end) { m_end = end; }

    // Euclidean distance: (0,0,0) to (3,4,0) gives 5, and coinciding ends give 0.
    double length() const { return (m_end - m_start).norm(); }

    // Exact and directed: there is no tolerance for rounding, and swapping two different ends
    // gives an unequal segment of the same length.
    bool operator==(const LineSegment &other) const
    {
        return m_start == other.m_start && m_end == other.m_end;
    }
    bool operator!=(const LineSegment &other) const { return !(*this == other); }

private:
    Eigen::Vector3d m_start = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_end = Eigen::Vector3d::Zero();
};

}  // namespace Quarvex::Geometry
