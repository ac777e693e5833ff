/*
 * Decides whether a voxel lies inside an image-sized box after a border is cut from its sides.
 */
#include <Quarvex/Data/CroppingMask.h>

namespace Quarvex {

CroppingMask::CroppingMask(int width, int height, int slices)
    : m_size(width, height, slices)
{
}

void CroppingMask::setBorder(const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    // Negative borders become zero, so the box can shrink but not grow.
    m_lower = lower.cwiseMax(0);
    m_upper = upper.cwiseMax(0);
}

bool CroppingMask::contains(int x, int y, int z) const
{
    const Eigen::Vector3i p(x, y, z);
    // With width 10, lower 2 and upper 3, x from 2 to 6 passes.
    return (p.array() >= m_lower.array()).all()
           && (p.array() <= (m_size - m_upper).array() - 1).all();
}

std::unique_ptr<Mask> CroppingMask::clone() const
{
    return std::make_unique<CroppingMask>(*this);
}

}  // namespace Quarvex
