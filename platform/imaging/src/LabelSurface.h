#pragma once

#include <Quarvex/Data/TypedImage.h>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace Quarvex::ImagingDetail {

/// A triangle surface in continuous pixel indices of the frame it came from.
struct LabelSurface
{
    std::vector<Eigen::Vector3d> points;
    std::vector<std::array<uint32_t, 3>> triangles;
};

/// False in builds without ITK; extractLabelSurface() then gives nothing.
bool labelSurfaceAvailable();

/// Surface around the voxels equal to `label` within the inclusive voxel box [lower, upper] of
/// channel 0. The box is padded with background, so objects touching it are closed.
LabelSurface extractLabelSurface(const TypedImage<uint8_t> &image, uint8_t label,
                                 const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);

}  // namespace Quarvex::ImagingDetail
