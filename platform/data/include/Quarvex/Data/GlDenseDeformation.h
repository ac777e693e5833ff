#pragma once

#include <Quarvex/Data/Deformation.h>
#include <Quarvex/Data/SharedImage.h>

#include <Eigen/Core>

#include <memory>

namespace Quarvex {

/// A dense displacement field: a float image of 3 channels whose voxels hold the displacement
/// d (world mm) of the world point at their centre; apply(p) = p + d(p), d interpolated
/// trilinearly and held constant beyond the outer voxel centres. The field's pose (its
/// matrix) places it in the world, usually the pose of the image it deforms on a coarser grid.
/// The field is edited through displacementField(); readers on other threads must not run
/// while it is written.
class GlDenseDeformation final : public Deformation
{
public:
    /// A zero field on the grid of `reference` divided by `downsample` (at least one voxel per
    /// axis; spacing times `downsample`), with the reference's pose.
    explicit GlDenseDeformation(const SharedImage *reference, int downsample = 1);
    /// Takes a field image; one that is not float with 3 channels is replaced by a zero field
    /// of its size.
    explicit GlDenseDeformation(std::unique_ptr<SharedImage> field);

    Eigen::Vector3d apply(const Eigen::Vector3d &world) const override;
    std::unique_ptr<Deformation> clone() const override;

    SharedImage &displacementField() { return *m_field; }
    const SharedImage &displacementField() const { return *m_field; }
    /// The world → field image matrix (the pose of the deformed image).
    void setTransformation(const Eigen::Matrix4d &matrix);
    /// The displacement at a world point (mm).
    Eigen::Vector3d displacement(const Eigen::Vector3d &world) const;
    /// True when every displacement is zero.
    bool isIdentity() const;

private:
    std::unique_ptr<SharedImage> m_field;
};

}  // namespace Quarvex
