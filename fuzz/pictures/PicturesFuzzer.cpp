// Feeds arbitrary bytes as a PNG, JPEG, TIFF or BMP file (chosen by the bytes' signature, PNG
// when none matches) through the loader entry the application uses for files: the format
// lookup by extension, the checks before ITK and ITK's picture readers.
#include "io/ImageLoading.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *extensionOf(const uint8_t *data, size_t size)
{
    const auto starts = [&](const char *magic, size_t n) {
        return size >= n && std::memcmp(data, magic, n) == 0;
    };
    if (starts("\xFF\xD8", 2))
        return ".jpg";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return ".tif";
    if (starts("BM", 2))
        return ".bmp";
    return ".png";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path
        = "/dev/shm/fuzz_pictures_" + std::to_string(::getpid()) + extensionOf(data, size);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto results
        = Quarvex::IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr);
    std::remove(path.c_str());
    // Touch what was produced so that a wrong size shows up as an out-of-bounds read.
    volatile uint8_t sink = 0;
    for (const auto &result : results) {
        if (!result.image)
            continue;
        for (const auto &frame : result.image->frames()) {
            const auto *bytes = static_cast<const uint8_t *>(frame->mem()->rawPointer());
            const size_t n = frame->mem()->byteSize();
            if (n > 0)
                sink = sink + bytes[0] + bytes[n - 1];
        }
    }
    return 0;
}
