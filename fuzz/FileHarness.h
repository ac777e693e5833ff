#pragma once

// What the file-format fuzzers share: the input goes to a scratch file of the process's own
// (Scratch.h), and the file goes through the loader entry the application uses for files (the
// format lookup by extension and the size checks before a reader allocates). What was loaded is
// touched at both ends of every frame, so that a wrong size shows up as an out-of-bounds read.

#include "Scratch.h"
#include "io/ImageLoading.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace FuzzHarness {

/// Writes the bytes to `path`; false when the file cannot be written.
inline bool writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

/// Loads the file as the application does and reads the first and last byte of every frame.
inline void loadAndTouch(const std::string &path)
{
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
}

}  // namespace FuzzHarness
