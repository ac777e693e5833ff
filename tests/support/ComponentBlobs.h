#pragma once

// A label map of many small blobs for the connected-components tests and benchmarks: balls of
// radius 3 to 10 voxels and labels 1 to 5 at random places on background 0. Balls of one radius
// that touch nothing have the same size, so the ranking meets many ties; balls of one label
// that overlap form larger components. Header-only.

#include <Quarvex/Data/TypedImage.h>

#include <cstdint>
#include <memory>
#include <random>

namespace Quarvex::Testing {

inline std::unique_ptr<TypedImage<uint8_t>> makeComponentBlobs(int width = 512, int height = 512,
                                                               int slices = 400, int blobs = 1000,
                                                               uint32_t seed = 7)
{
    auto image
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, width, height, slices));
    std::mt19937 random(seed);
    for (int b = 0; b < blobs; ++b) {
        const int cx = int(random() % uint32_t(width));
        const int cy = int(random() % uint32_t(height));
        const int cz = int(random() % uint32_t(slices));
        const int r = 3 + int(random() % 8);
        const auto label = uint8_t(1 + random() % 5);
        for (int z = std::max(0, cz - r); z <= std::min(slices - 1, cz + r); ++z)
            for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
                for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                        image->at(x, y, z) = label;
    }
    return image;
}

}  // namespace Quarvex::Testing
