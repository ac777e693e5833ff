#pragma once

#include <utility>

namespace Quarvex {

class Image;

namespace ToolUtils {

/// Smallest and largest brush radius in mm for the image: half the smallest pixel spacing, and
/// the smaller of that spacing times 512 (times 128 for volumes) and half the smallest extent.
/// Spacings and extents are those of width and height for a single-slice image of more than
/// one row, of all three axes otherwise.
std::pair<double, double> brushRadiusRange(const Image &image);

/// The radius a brush starts with on its first image, in mm: five voxels of the smallest
/// spacing (a brush ten voxels wide), within brushRadiusRange().
double startingBrushRadius(const Image &image);

}  // namespace ToolUtils
}  // namespace Quarvex
