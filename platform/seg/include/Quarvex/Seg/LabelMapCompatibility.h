#pragma once

#include <Quarvex/Seg/LabelValidity.h>

#include <Eigen/Core>

#include <memory>
#include <optional>

namespace Quarvex {
class SharedImage;
class SharedImageSet;
}  // namespace Quarvex

/// Checks and repairs of label maps against the image they annotate.
namespace Quarvex::Seg {

/// The first check `labels` fails against `image`, in this order: label modality (1), unsigned
/// 8-bit (2), one channel (3), frame count (5), per-frame size (4), per-frame spacing within a
/// relative 1e-4 (6). `lenient` skips the modality and spacing checks, for callers that repair
/// the geometry right after.
LabelValidity isCompatibleLabelMap(const SharedImageSet &image, const SharedImageSet &labels,
                                   bool lenient);

/// A zero label map on the image's grid: one unsigned 8-bit channel per frame with the frames'
/// sizes, spacing and matrices, the image's focus, label modality and an empty label component.
/// Its frames are known to be zero until first written (SharedImage::zeros()).
std::unique_ptr<SharedImageSet> createCompatibleLabelMap(const SharedImageSet &image);

/// Makes `labels` fit `image` in place: label modality; unsigned 8-bit single channel (channel 0,
/// label values clamped to 0..255); frames of another size resampled to the image's frame by
/// nearest neighbour through both matrices; spacing and matrices copied; missing frames added as
/// zeros and extra frames dropped; the image's focus.
void ensureCompatibleLabelMap(const SharedImageSet &image, SharedImageSet &labels);

/// Stored value (channel 0) of the voxel nearest to a world point (mm); nothing outside.
std::optional<double> getValueAt(const SharedImage &image, const Eigen::Vector3d &world);
/// The same on the focus frame of a set; nothing for an empty set.
std::optional<double> getValueAt(const SharedImageSet &image, const Eigen::Vector3d &world);

/// Pixel index of a world point (mm), each coordinate truncated; nothing where getValueAt()
/// gives nothing.
std::optional<Eigen::Vector3i> getPixelCoordinatesAt(const SharedImage &image,
                                                     const Eigen::Vector3d &world);

}  // namespace Quarvex::Seg
