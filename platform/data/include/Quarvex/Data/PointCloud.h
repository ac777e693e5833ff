#pragma once

#include <Quarvex/Data/Data.h>

#include <Eigen/Core>

#include <vector>

namespace Quarvex {

/// Points in world millimetres, in a meaningful order (the samples of a curve, for instance).
class PointCloud : public Data
{
public:
    PointCloud() = default;
    explicit PointCloud(std::vector<Eigen::Vector3d> points)
        : m_points(std::move(points))
    {
    }
    Kind kind() const override { return Kind::PointCloud; }

    const std::vector<Eigen::Vector3d> &points() const { return m_points; }
    std::vector<Eigen::Vector3d> &points() { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> points) { m_points = std::move(points); }

private:
    std::vector<Eigen::Vector3d> m_points;
};

}  // namespace Quarvex
