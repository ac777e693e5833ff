// Feeds arbitrary bytes as a label-map file (NIfTI, plain or gzip-compressed by content) for an
// open 8 x 8 x 3 dataset of 1 mm voxels, through the label-map import the application uses: the
// loader, the conversion of 16-bit and signed maps to unsigned 8 bit and the resampling onto the
// dataset. What it accepts must be a label map of the dataset's size and frame count, unsigned 8
// bit (or floating point, which is kept as it is).
#include "../FileHarness.h"
#include "io/LabelMapLoading.h"

#include <Quarvex/Data/TypedImage.h>

#include <cstdlib>

namespace {

const Quarvex::SharedImageSet &dataset()
{
    using namespace Quarvex;
    static const std::unique_ptr<SharedImageSet> set = [] {
        auto made = std::make_unique<SharedImageSet>();
        ImageDescriptor descriptor(PixelType::Int16, 8, 8, 3);
        descriptor.setSpacing({1.0, 1.0, 1.0}, true);
        made->add(std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(descriptor)));
        return made;
    }();
    return *set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = FuzzHarness::scratchPath("labelmap", ".nii");
    if (!FuzzHarness::writeFile(path, data, size))
        return 0;
    const auto labels
        = Quarvex::IO::loadLabelMapFromPath(QString::fromStdString(path), &dataset(), nullptr);
    if (!labels) {
        if (labels.error().empty())
            std::abort();  // every refusal must say why
        return 0;
    }
    const Quarvex::SharedImageSet &set = **labels;
    if (set.size() != dataset().size())
        std::abort();
    for (int i = 0; i < set.size(); ++i) {
        const auto &descriptor = set.img(i)->descriptor();
        const bool kept = descriptor.pixelType == Quarvex::PixelType::UInt8
                          || descriptor.pixelType == Quarvex::PixelType::Float;
        if (!kept || descriptor.width != 8 || descriptor.height != 8 || descriptor.slices != 3)
            std::abort();
        const auto *bytes = static_cast<const uint8_t *>(set.get(i)->mem()->rawPointer());
        volatile uint8_t sink = bytes[0] + bytes[set.get(i)->mem()->byteSize() - 1];
        (void)sink;
    }
    return 0;
}
