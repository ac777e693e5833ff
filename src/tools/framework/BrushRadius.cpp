#include "tools/framework/BrushRadius.h"

#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <algorithm>

namespace Quarvex::ToolUtils {

std::pair<double, double> brushRadiusRange(const Image &image)
{
    const ImageDescriptor &d = image.descriptor();
    const int dimension = d.slices > 1 ? 3 : (d.height > 1 ? 2 : 1);
    const Eigen::Vector3d extent = d.extent();
    double spacing = std::min(d.spacing.x(), d.spacing.y());
    double smallestExtent = std::min(extent.x(), extent.y());
    if (dimension != 2) {
        spacing = std::min(spacing, d.spacing.z());
        smallestExtent = std::min(smallestExtent, extent.z());
    }
    const double factor = dimension == 3 ? 128.0 : 512.0;
    return {0.5 * spacing, std::min(spacing * factor, 0.5 * smallestExtent)};
}

double startingBrushRadius(const Image &image)
{
    const auto [min, max] = brushRadiusRange(image);
    return std::clamp(10.0 * min, min, max);
}

}  // namespace Quarvex::ToolUtils
