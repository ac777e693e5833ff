/*
 * Derives the brush radius limits and the starting radius from an image.
 */
#include "tools/framework/BrushRadius.h"

#include "views/annotation/ViewUtils.h"

#include <algorithm>

namespace Quarvex::ToolUtils {

std::pair<double, double> brushRadiusRange(const Image &image)
{
    return ViewUtils::minMaxRadius(image);
}

double startingBrushRadius(const Image &image)
{
    const auto [min, max] = brushRadiusRange(image);
    // A minimum of 0.25 gives 2.5; a maximum of 2 would cap that at 2.
    return std::clamp(10.0 * min, min, max);
}

}  // namespace Quarvex::ToolUtils
