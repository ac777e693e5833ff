// Feeds arbitrary bytes as a PNG, JPEG, TIFF or BMP file (chosen by the bytes' signature, PNG
// when none matches) through the loader entry the application uses for files: the format
// lookup by extension, the checks before ITK and ITK's picture readers.
#include "../FileHarness.h"

#include <cstring>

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
    const std::string path = FuzzHarness::scratchPath("pictures", extensionOf(data, size));
    if (!FuzzHarness::writeFile(path, data, size))
        return 0;
    FuzzHarness::loadAndTouch(path);
    std::remove(path.c_str());
    return 0;
}
