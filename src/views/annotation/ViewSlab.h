#pragma once

#include <Eigen/Core>

namespace Quarvex {

class GlView;
class Image;

/// The part of the world that a view shows of geometric annotations: a slice view the slab
/// half a voxel thick on either side of its plane (measured along the plane's normal in the
/// image's spacing), a 3D view everything. The annotation renderers draw, and the tools pick,
/// only what lies in the slab, so a slice shows exactly the annotations placed on it.
class ViewSlab
{
public:
    /// Everything: the slab of a 3D view.
    ViewSlab() = default;
    /// The slab of `view` for annotations on `image` (null: 1 mm thick).
    ViewSlab(const GlView &view, const Image *image);
    /// The slab through `center` with unit normal `normal`, `halfThickness` mm on either side.
    ViewSlab(const Eigen::Vector3d &center, const Eigen::Vector3d &normal, double halfThickness);

    bool everything() const { return m_everything; }
    double halfThickness() const { return m_half; }
    const Eigen::Vector3d &normal() const { return m_normal; }
    /// Signed distance of a point from the slab's middle plane; 0 for a 3D view.
    double distance(const Eigen::Vector3d &p) const
    {
        return m_everything ? 0.0 : m_normal.dot(p - m_center);
    }
    bool contains(const Eigen::Vector3d &p) const;
    /// Whether the segment from a to b passes through the slab.
    bool reaches(const Eigen::Vector3d &a, const Eigen::Vector3d &b) const;

private:
    bool m_everything = true;
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_normal = Eigen::Vector3d::UnitZ();
    double m_half = 0.5;
};

}  // namespace Quarvex
