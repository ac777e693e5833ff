#pragma once

#include <Quarvex/Data/Mask.h>

#include <Eigen/Core>

#include <utility>

namespace Quarvex {

/// Box mask given by the voxels cut away at each end of each axis.
class CroppingMask final : public Mask
{
public:
    CroppingMask(int width, int height, int slices);

    Eigen::Vector3i size() const { return m_size; }
    /// Voxels cut away at the lower and upper end of x, y, z; negative values count as 0.
    void setBorder(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    std::pair<Eigen::Vector3i, Eigen::Vector3i> border() const { return {m_lower, m_upper}; }

    /// lower ≤ index ≤ size − 1 − upper on every axis.
    bool contains(int x, int y, int z) const override;
    std::unique_ptr<Mask> clone() const override;

private:
    Eigen::Vector3i m_size;
    Eigen::Vector3i m_lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_upper = Eigen::Vector3i::Zero();
};

}  // namespace Quarvex
