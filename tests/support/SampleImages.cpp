/*
 * Makes images whose voxels tell their frame and column, and copies label map voxels out into
 * plain vectors.
 */
#include "support/SampleImages.h"

#include <Quarvex/Data/TypedImage.h>

namespace Quarvex::Testing {

std::unique_ptr<SharedImageSet> makeCt(int frames, int width, int height, int slices)
{
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame) {
        auto pixels = TypedImage<uint16_t>::zeros(
            ImageDescriptor(PixelType::UInt16, width, height, slices));
        // Frame 2 at x = 5 holds 205 on every row and slice. With widths up to 100, neighbouring
        // frames share no value.
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels->at(x, y, z) = uint16_t(frame * 100 + x);
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0), true);
        image->add(shared);
    }
    image->setModality(Data::Modality::CT);
    return image;
}

std::vector<uint8_t> voxels(const SharedImageSet &labelMap, int frame)
{
    // Expects 8-bit pixels; the result is a copy and outlives the label map.
    const auto *pixels = labelMap.get(frame)->mem()->as<uint8_t>();
    return std::vector<uint8_t>(pixels->pointer(), pixels->pointer() + pixels->elements());
}

}  // namespace Quarvex::Testing
