// The 512 x 512 x 400 CT-like volume the real-size benchmarks open, paint and step through.
#pragma once

#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quarvex::Bench {

constexpr int kCtWidth = 512, kCtHeight = 512, kCtSlices = 400;

/// Air around an elliptic body of soft tissue (HU −100 .. 100 by position) with a bright
/// spine-like cylinder, stored as int16 with 0.7 x 0.7 x 1 mm voxels. With `noise`, a
/// scanner's noise of ±16 HU on top (it keeps a stored file about as large as a real scan's).
inline std::unique_ptr<SharedImageSet> makeCtPhantom(bool noise)
{
    auto pixels = TypedImage<int16_t>::zeros(
        ImageDescriptor(PixelType::Int16, kCtWidth, kCtHeight, kCtSlices));
    int16_t *p = pixels->pointer();
    for (int z = 0; z < kCtSlices; ++z)
        for (int y = 0; y < kCtHeight; ++y)
            for (int x = 0; x < kCtWidth; ++x) {
                const double ex = (x - 256.0) / 220.0, ey = (y - 256.0) / 160.0;
                const double sx = (x - 256.0) / 25.0, sy = (y - 350.0) / 25.0;
                int v = -1000;
                if (sx * sx + sy * sy < 1.0)
                    v = 700;
                else if (ex * ex + ey * ey < 1.0)
                    v = -100 + (x * 7 + y * 3 + z * 5) % 200;
                const std::size_t i
                    = (std::size_t(z) * kCtHeight + std::size_t(y)) * kCtWidth + std::size_t(x);
                p[i] = int16_t(noise ? v + int((i * 2654435761u) >> 27 & 31) - 16 : v);
            }
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    image->get()->setSpacing(Eigen::Vector3d(0.7, 0.7, 1.0), true);
    image->setModality(Modality::CT);
    return image;
}

}  // namespace Quarvex::Bench
