#pragma once

#include <optional>
#include <utility>

namespace Quarvex {

class DisplayOptions2d;
class DisplayOptions3d;
class SharedImageSet;

/// The window a dataset opens with when none was stored, as (width, level) in original values:
/// the image's own when its file gives one, else spanning the focus frame's values between the
/// 0.1 % and 99.9 % quantiles. None for an empty image or a frame without finite values, which
/// keep the window they have.
std::optional<std::pair<double, double>> automaticWindow(const SharedImageSet &image);

/// Sets `window` on the 2D display options and, when given, on the 3D ones.
void applyWindow(const std::pair<double, double> &window, DisplayOptions2d &options2d,
                 DisplayOptions3d *options3d = nullptr);

}  // namespace Quarvex
