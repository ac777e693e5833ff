/*
 * Converts colours between RGB and HSV and makes palettes that alternate between two strengths.
 * For RGB parts from 0 to 1, hue, saturation and value also run from 0 to 1; hue is a fraction of
 * a full turn, so it wraps.
 */
#include <Quarvex/Core/Math.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::Math {

std::vector<Eigen::Vector4d> generateUniqueColors(size_t count, bool opaque)
{
    std::vector<Eigen::Vector4d> colors;
    colors.reserve(count);
    const double alpha = opaque ? 1.0 : 0.5;
    for (size_t i = 0; i < count; ++i) {
        // Stepping by the golden ratio's fraction spreads the hues well for any count: the first
        // three are 0.13, 0.748 and 0.366.
        double hue = 0.13 + static_cast<double>(i) * 0.618034;
        hue -= std::floor(hue);
        const bool even = i % 2 == 0;
        const Eigen::Vector3d rgb = HSVtoRGB({hue, even ? 0.85 : 0.65, even ? 0.95 : 0.8});
        colors.emplace_back(rgb.x(), rgb.y(), rgb.z(), alpha);
    }
    return colors;
}

Eigen::Vector3d RGBtoHSV(const Eigen::Vector3d &rgb)
{
    const double maxValue = rgb.maxCoeff();
    const double minValue = rgb.minCoeff();
    const double delta = maxValue - minValue;
    double hue = 0.0;
    // Greys have no hue; they keep 0 and skip a division by zero.
    if (delta > 0.0) {
        if (maxValue == rgb.x())
            hue = (rgb.y() - rgb.z()) / delta;
        else if (maxValue == rgb.y())
            hue = 2.0 + (rgb.z() - rgb.x()) / delta;
        else
            hue = 4.0 + (rgb.x() - rgb.y()) / delta;
        // From sixths of a turn to turns: (1, 0, 0.5) gives -0.5 / 6 = -0.083, wrapped to 0.917.
        hue /= 6.0;
        if (hue < 0.0)
            hue += 1.0;
    }
    const double saturation = maxValue > 0.0 ? delta / maxValue : 0.0;
    return {hue, saturation, maxValue};
}

Eigen::Vector3d HSVtoRGB(const Eigen::Vector3d &hsv)
{
    double hue = hsv.x() - std::floor(hsv.x());
    const double saturation = std::clamp(hsv.y(), 0.0, 1.0);
    const double value = std::clamp(hsv.z(), 0.0, 1.0);
    const double scaled = hue * 6.0;
    // A tiny negative hue can round to exactly 1.0 above; the cap keeps it in the last sector.
    const int sector = std::min(static_cast<int>(scaled), 5);
    const double fraction = scaled - sector;
    const double p = value * (1.0 - saturation);
    const double q = value * (1.0 - saturation * fraction);
    const double t = value * (1.0 - saturation * (1.0 - fraction));
    // Hue 0.5 at full saturation and value is sector 3, fraction 0: p = 0 and q = 1 give cyan (0,
    // 1, 1).
    switch (sector) {
    case 0:
        return {value, t, p};
    case 1:
        return {q, value, p};
    case 2:
        return {p, value, t};
    case 3:
        return {p, q, value};
    case 4:
        return {t, p, value};
    default:
        return {value, p, q};
    }
}

}  // namespace Quarvex::Math
