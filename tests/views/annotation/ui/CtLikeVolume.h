#pragma once

// A CT-like volume for the screenshot programs: air around an elliptic body of soft tissue with
// a brighter organ (centre 48, 50, 20; radius 18 voxels) and a bony ring, in Hounsfield-like
// units; 128 x 112 x 40 voxels of 1 x 1 x 1.5 mm.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <cmath>
#include <memory>

namespace Quarvex::Testing {

inline constexpr int kCtWidth = 128, kCtHeight = 112, kCtSlices = 40;

inline std::unique_ptr<SharedImageSet> ctLikeVolume()
{
    auto image = std::make_unique<SharedImageSet>();
    image->setModality(Modality::CT);
    auto pixels = TypedImage<int16_t>::zeros(
        ImageDescriptor(PixelType::Int16, kCtWidth, kCtHeight, kCtSlices));
    int16_t *p = pixels->pointer();
    for (int z = 0; z < kCtSlices; ++z)
        for (int y = 0; y < kCtHeight; ++y)
            for (int x = 0; x < kCtWidth; ++x) {
                const double bx = (x - 64.0) / 56.0, by = (y - 56.0) / 44.0;
                const double body = bx * bx + by * by;
                const double ox = x - 48.0, oy = y - 50.0, oz = (z - 20.0) * 1.5;
                const double organ = ox * ox + oy * oy + oz * oz;
                const double sx = x - 64.0, sy = y - 84.0;
                const double spine = std::sqrt(sx * sx + sy * sy);
                int16_t v = -1000;
                if (body < 1.0)
                    v = int16_t(40 + 8 * std::sin(x * 0.3) * std::cos(y * 0.25));
                if (organ < 18.0 * 18.0)
                    v = int16_t(130 + (x + y + z) % 7);
                if (spine > 5.0 && spine < 9.0)
                    v = 700;
                p[(std::size_t(z) * kCtHeight + y) * kCtWidth + x] = v;
            }
    auto shared = std::make_shared<SharedImage>(std::move(pixels));
    shared->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.5), true);
    image->add(shared);
    return image;
}

}  // namespace Quarvex::Testing
