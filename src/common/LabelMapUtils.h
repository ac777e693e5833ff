#pragma once

#include <Quarvex/Data/AlignedBox.h>
#include <Quarvex/Data/RegionOfInterest.h>
#include <Quarvex/Data/Statistics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImage;
class SharedImageSet;
template <class T> class TypedImage;

namespace Utils {

/// Called with a pixel's linear index x + W·(y + H·z) (channels interleaved when the whole image
/// is visited without a region).
using PixelFunction = std::function<void(size_t)>;
/// World-space boxes (mm) with the label value each stands for.
using LabelledBoxes = std::vector<std::pair<Geometry::AlignedBox, size_t>>;

/// Visits every pixel once, x fastest: `inside` or `outside` by the pixel's place in the region,
/// then `always`. Nothing happens when a callback is empty. Margins are clamped to the image.
void runFunctionsROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                     const PixelFunction &inside, const PixelFunction &outside,
                     const PixelFunction &always);
void runFunctionInsideROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                          const PixelFunction &function);
void runFunctionOutsideROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                           const PixelFunction &function);

/// Copies a label image cut out at `region` back into the full-size target (channel 0).
/// Throws std::runtime_error "Incompatible dimensions" when the sizes do not add up or a margin
/// is negative; the target is then unchanged.
void updateRegionWithinROI(TypedImage<uint8_t> &target, const TypedImage<uint8_t> &regionImage,
                           const RegionOfInterest &region);

/// Draws the boxes (label values above 255 drawn as 255) into channel 0 of the label image, which
/// shares the image's grid; labelled pixels are kept, so earlier boxes win where boxes overlap.
void boundingBoxesToLabelMap(const SharedImage &image, TypedImage<uint8_t> &labels,
                             const LabelledBoxes &boxes);
/// A new label image on the image's grid with the boxes drawn; null for no boxes.
std::unique_ptr<TypedImage<uint8_t>> boundingBoxesToLabelMap(const SharedImage &image,
                                                             const LabelledBoxes &boxes);

/// Intensity statistics (after undoing shift and scale, then `transform` when set) of one channel
/// of the focus image inside the boxes of each label value; boxes of label 256 or above are
/// skipped. Cancelling the progress task returns what was gathered so far.
std::unordered_map<int, Statistics>
computeLabelStatisticsFromBoundingBox(const SharedImageSet *imageSet, const LabelledBoxes &boxes,
                                      const std::function<double(double)> &transform, int channel,
                                      Progress *progress);

/// An unsigned 8-bit copy (label modality) of a signed 8- or 16-bit label map; null when the
/// map is not signed or holds a value outside 0..250.
std::unique_ptr<SharedImageSet> convertSignedLabelMap(const SharedImageSet &labelMap);

}  // namespace Utils
}  // namespace Quarvex
