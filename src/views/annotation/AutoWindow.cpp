/*
 * Picks a window width and centre and hands them to the display options, trying the image's own
 * window first and a histogram-based one second.
 */
#include "views/annotation/AutoWindow.h"

#include <Quarvex/Data/DisplayOptionsBase.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <cmath>

namespace Quarvex::Utils {

bool autoWindow(SharedImageSet &image, DisplayOptionsBase &options, double lowCut, double highCut)
{
    if (image.empty())
        return false;
    if (const auto own = HistogramDataComponent::ownWindowLevel(image)) {
        options.setWindowLevel(own->first, own->second);
        return true;
    }
    auto *histogram = image.components().get<HistogramDataComponent>();
    if (!histogram)
        histogram = image.components().add(std::make_unique<HistogramDataComponent>(&image));
    // The high cut is turned into a position counted from the bottom: a highCut of 0.01 becomes
    // 0.99.
    const auto [low, high]
        = histogram->computeAutoWindowing(lowCut, 1.0 - highCut, image.selection().focus(), true);
    if (!std::isfinite(low) || !std::isfinite(high) || high <= low)
        return false;
    // Width goes first, then centre: bounds of 100 and 500 give 400 and 300.
    options.setWindowLevel(high - low, (low + high) / 2.0);
    return true;
}

}  // namespace Quarvex::Utils
