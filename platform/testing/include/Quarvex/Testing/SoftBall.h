#pragma once

// A soft ball for the volume-rendering tests: values fall off smoothly from 1000 at the centre
// to 0 at a radius of 16 mm, in an anisotropic 48 x 48 x 24 volume (spacing 1 x 1 x 2 mm).
// Header-only; the user links the data module.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Quarvex::Testing {

inline std::unique_ptr<SharedImageSet> softBall()
{
    ImageDescriptor d(PixelType::Int16, 48, 48, 24);
    d.setSpacing({1.0, 1.0, 2.0}, true);
    auto mem = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const double r = std::hypot(x - 23.5, y - 23.5, (z - 11.5) * 2.0);
                mem->at(x, y, z) = int16_t(std::lround(1000.0 * std::max(0.0, 1.0 - r / 16.0)));
            }
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

}  // namespace Quarvex::Testing
