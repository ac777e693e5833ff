#pragma once

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Quarvex::BenchFixtures {

/// A uint8 label map of w × h × s voxels (0.8 × 0.8 × 1.5 mm) holding `blobs` overlapping
/// ellipsoids with labels 1..blobs; deterministic for a given size and blob count.
inline std::unique_ptr<SharedImageSet> makeBlobLabelMap(int w = 512, int h = 512, int s = 400,
                                                        int blobs = 6)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, s));
    mem->setDescriptor([&] {
        ImageDescriptor d = mem->descriptor();
        d.spacing = {0.8, 0.8, 1.5};
        return d;
    }());
    uint8_t *p = mem->pointer();
    for (int b = 0; b < blobs; ++b) {
        // Centres spread over the volume, radii between a tenth and a fifth of each axis.
        const double cx = w * (0.2 + 0.6 * ((b * 37) % 11) / 10.0);
        const double cy = h * (0.2 + 0.6 * ((b * 53) % 7) / 6.0);
        const double cz = s * (0.2 + 0.6 * ((b * 29) % 5) / 4.0);
        const double rx = w * (0.1 + 0.02 * (b % 5));
        const double ry = h * (0.1 + 0.03 * ((b + 2) % 4));
        const double rz = s * (0.1 + 0.025 * ((b + 1) % 4));
        const auto label = uint8_t(b + 1);
        for (int z = int(cz - rz); z <= int(cz + rz); ++z) {
            if (z < 0 || z >= s)
                continue;
            const double dz = (z - cz) / rz;
            for (int y = int(cy - ry); y <= int(cy + ry); ++y) {
                if (y < 0 || y >= h)
                    continue;
                const double dy = (y - cy) / ry;
                const double rest = 1.0 - dz * dz - dy * dy;
                if (rest < 0)
                    continue;
                const double half = rx * std::sqrt(rest);
                const int x0 = std::max(0, int(cx - half));
                const int x1 = std::min(w - 1, int(cx + half));
                uint8_t *row = p + (size_t(z) * size_t(h) + size_t(y)) * size_t(w);
                for (int x = x0; x <= x1; ++x)
                    row[x] = label;
            }
        }
    }
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setName("labels");
    set->setModality(Modality::Label);
    return set;
}

}  // namespace Quarvex::BenchFixtures
