// Feeds arbitrary bytes as one DICOM file through the loader entry the application uses for
// files (a .dcm file goes to the DICOM loader: header parse, pixel-data checks, decoders).
#include "io/ImageLoading.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/dev/shm/fuzz_dicom_" + std::to_string(::getpid()) + ".dcm";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto results
        = Quarvex::IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr);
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
