#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <limits>
#include <string>

namespace Quarvex {

/// Intensity statistics of a set of voxels (one label or one box group).
struct Statistics
{
    double min = std::numeric_limits<double>::max();
    double max = -std::numeric_limits<double>::max();
    double mean = 0.0;
    double sd = 0.0;   // population standard deviation
    std::string unit;  // unit text of the values, "" when none
    uint64_t voxelCount = 0;
    uint64_t nearZeroCount = 0;  // values whose magnitude is at most the double epsilon
    uint64_t positiveCount = 0;  // values above the double epsilon
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // pixel coordinates; zero when none
};

}  // namespace Quarvex
