#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;

/// The image steps of an export, each in place on one image set (no widget, any thread).
namespace Export::ImageOperations {

/// Reverses the rows of every frame in memory (every slice and channel).
void flipY(SharedImageSet &set);
/// One set per frame, sharing the frame and carrying the set's name, properties and components.
std::vector<std::unique_ptr<SharedImageSet>> splitFrames(const SharedImageSet &set);
/// Replaces every frame by a 32-bit float copy holding the original values (shift and scale
/// applied), keeping its pose.
void applyShiftScale(SharedImageSet &set);
/// Crops by the region's margins (voxels cut off at each end of each axis).
void crop(SharedImageSet &set, const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
/// Resamples in place to a spacing (mm) or a size (voxels); nearest for label maps.
void resample(SharedImageSet &set, bool toSize, const Eigen::Vector3d &spacing,
              const Eigen::Vector3i &size);
/// Resamples the label map onto the image's grid (nearest) unless every frame already has the
/// image frame's size and pose.
void fitLabelMapToImage(SharedImageSet &labelMap, const SharedImageSet &image, Progress *progress);
/// Whether the set's orientation holds a rotation (not only scaling and translation).
bool hasRotation(const SharedImageSet &set);
/// Resamples (trilinear) every frame onto an axis-aligned grid of the same spacing that covers
/// the rotated volume, so the rotation is burnt into the voxels. Samples outside the volume read
/// as zero (padding 0), the mirrored image (1) or the nearest border value (2); another padding
/// is logged as "Invalid padding mode" and reads as zero.
void bakeTransformation(SharedImageSet &set, int paddingMode);
/// True when a frame's pose or size differs from the image frame of the same index.
bool differsFromImageGrid(const SharedImageSet &labelMap, const SharedImageSet &image);

}  // namespace Export::ImageOperations
}  // namespace Quarvex
