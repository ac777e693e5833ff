#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace Quarvex::Math {

/// `count` well-separated RGBA colours, components in 0..1: a golden-angle hue walk
/// (hue_i = frac(0.13 + i * 0.618034)) with saturation and value alternating between
/// (0.85, 0.95) and (0.65, 0.8). Alpha is 1 when `opaque`, else 0.5.
std::vector<Eigen::Vector4d> generateUniqueColors(size_t count, bool opaque = true);

/// RGB (0..1) to HSV with hue, saturation and value in 0..1 (hue 0 for greys).
Eigen::Vector3d RGBtoHSV(const Eigen::Vector3d &rgb);
/// HSV (all in 0..1; the hue wraps around) to RGB in 0..1.
Eigen::Vector3d HSVtoRGB(const Eigen::Vector3d &hsv);

}  // namespace Quarvex::Math
