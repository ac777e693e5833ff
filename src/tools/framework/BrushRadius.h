#pragma once

#include <utility>

namespace Quarvex {

class Image;

namespace ToolUtils {

/// Smallest and largest brush radius in mm for the image: the range the views draw the brush
/// within (ViewUtils::minMaxRadius()).
std::pair<double, double> brushRadiusRange(const Image &image);

/// The radius a brush starts with on its first image, in mm: five voxels of the smallest
/// spacing (a brush ten voxels wide), within brushRadiusRange().
double startingBrushRadius(const Image &image);

}  // namespace ToolUtils
}  // namespace Quarvex
