#include "views/annotation/ViewSlab.h"

#include <Quarvex/Data/Image.h>
#include <Quarvex/Views/GlView.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

/// Points this close to the slab's faces count as inside, so that a point placed on a slice
/// stays on it whatever the rounding of the slice's position.
constexpr double kSlack = 1e-6;

}  // namespace

ViewSlab::ViewSlab(const Eigen::Vector3d &center, const Eigen::Vector3d &normal,
                   double halfThickness)
    : m_everything(false)
    , m_center(center)
    , m_normal(normal.normalized())
    , m_half(halfThickness)
{
}

ViewSlab::ViewSlab(const GlView &view, const Image *image)
{
    const auto *slice = dynamic_cast<const GlSliceView *>(&view);
    if (!slice)
        return;
    m_everything = false;
    const Slice &s = slice->slice().slice();
    m_center = s.center();
    m_normal = s.normal().normalized();
    if (!image)
        return;
    // The distance along the normal from one voxel to the next: the normal in voxel units
    // (world -> image rotation, then per-axis spacing) has length 1 / that distance.
    const Eigen::Vector3d spacing = image->descriptor().spacing;
    const Eigen::Vector3d inImage = image->matrix().block<3, 3>(0, 0) * m_normal;
    const Eigen::Vector3d inVoxels = inImage.cwiseQuotient(spacing.cwiseMax(1e-12));
    const double norm = inVoxels.norm();
    if (norm > 0.0 && std::isfinite(norm))
        m_half = 0.5 / norm;
}

bool ViewSlab::contains(const Eigen::Vector3d &p) const
{
    return m_everything || std::abs(distance(p)) <= m_half + kSlack;
}

bool ViewSlab::reaches(const Eigen::Vector3d &a, const Eigen::Vector3d &b) const
{
    if (m_everything)
        return true;
    const double da = distance(a), db = distance(b);
    return std::min(da, db) <= m_half + kSlack && std::max(da, db) >= -m_half - kSlack;
}

}  // namespace Quarvex
