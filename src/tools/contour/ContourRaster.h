#pragma once

#include <Quarvex/Seg/Contour.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace ContourRaster {

/// Rewrites one frame of a label map from its contours: every voxel takes the greatest label
/// value of the contours covering it, 0 where none does; voxels holding a locked label keep it.
/// `image` is the dataset's image the contours were drawn on. Frames out of range are ignored.
void writeFrame(SharedImageSet &labelMap, int frame, const std::vector<Seg::Contour> &contours,
                const SharedImageSet &image, const std::array<bool, 256> &locked);

/// Clears the pixels of these contours on a frame: voxels under any of them that hold one of
/// their label values become 0, unless that label is locked. Other labels under them stay.
void removePixels(SharedImageSet &labelMap, int frame, const std::vector<Seg::Contour> &contours,
                  const SharedImageSet &image, const std::array<bool, 256> &locked);

/// The preview of a contour being drawn: a copy of the label map's frame in which the unlocked
/// voxels under the contour hold 255.
void paintPreview(const SharedImageSet &labelMap, int frame, const Seg::Contour &contour,
                  const SharedImageSet &image, const std::array<bool, 256> &locked,
                  SharedImageSet &preview);

}  // namespace ContourRaster
}  // namespace Quarvex
