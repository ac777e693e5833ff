/*
 * Chooses the grey-value window for a dataset and puts it on the display options.
 * automaticWindow() returns (width, level), the order in which applyWindow() takes the pair.
 */
#include "dataset/AutomaticWindow.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <cmath>

namespace Quarvex {

namespace {

constexpr double kCut = 0.001;  // the share of values left out at each end

}  // namespace

std::optional<std::pair<double, double>> automaticWindow(const SharedImageSet &image)
{
    if (image.empty())
        return std::nullopt;
    // A window that comes with the image wins, and no histogram is built.
    if (auto own = HistogramDataComponent::ownWindowLevel(image))
        return own;
    const HistogramDataComponent histogram(&image);
    const auto [low, high] = histogram.computeAutoWindowing(kCut, 1.0 - kCut);
    // Without finite values the quantiles are no numbers, and a window made of them would be
    // useless.
    if (!std::isfinite(low) || !std::isfinite(high))
        return std::nullopt;
    // Quantiles of -100 and 300 give width 400 and level 100.
    return std::pair{high - low, (high + low) / 2.0};
}

void applyWindow(const std::pair<double, double> &window, DisplayOptions2d &options2d,
                 DisplayOptions3d *options3d)
{
    options2d.setWindow(window.first);
    options2d.setLevel(window.second);
    if (options3d) {
        options3d->setWindow(window.first);
        options3d->setLevel(window.second);
    }
}

}  // namespace Quarvex
