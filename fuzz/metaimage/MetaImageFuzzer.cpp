// Feeds arbitrary bytes as a MetaImage or NRRD header with its data files: the input is the
// header file, then (optionally) the marker line "%%DATA%%" and the data of the other files.
// The header file goes to x.mhd (x.nhdr when it starts with "NRRD"); the data to data.raw and,
// split into three, to slice1.raw .. slice3.raw, the names the seeds' lists and patterns use.
// Everything runs through the loader entry the application uses for files, with the size checks
// before ITK allocates.
#include "io/ImageLoading.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void write(const std::string &path, const uint8_t *data, size_t size)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = [] {
        const std::string made = "/dev/shm/fuzz_metaimage_" + std::to_string(::getpid());
        ::mkdir(made.c_str(), 0700);
        return made;
    }();
    static constexpr char kMarker[] = "\n%%DATA%%\n";
    constexpr size_t kMarkerSize = sizeof kMarker - 1;
    const uint8_t *split = nullptr;
    for (size_t i = 0; i + kMarkerSize <= size && !split; ++i)
        if (data[i] == '\n' && std::memcmp(data + i, kMarker, kMarkerSize) == 0)
            split = data + i;
    const size_t headerSize = split ? size_t(split - data) + 1 : size;
    const uint8_t *body = split ? split + kMarkerSize : data + size;
    const size_t bodySize = size_t(data + size - body);
    const bool nrrd = headerSize >= 4 && std::memcmp(data, "NRRD", 4) == 0;
    const std::string header = folder + (nrrd ? "/x.nhdr" : "/x.mhd");
    write(header, data, headerSize);
    write(folder + "/data.raw", body, bodySize);
    const size_t third = bodySize / 3;
    for (int i = 0; i < 3; ++i)
        write(folder + "/slice" + std::to_string(i + 1) + ".raw", body + size_t(i) * third,
              i == 2 ? bodySize - 2 * third : third);
    const auto results = Quarvex::IO::loadSharedImageSetsFromPath(QString::fromStdString(header),
                                                                  nullptr, nullptr);
    std::remove(header.c_str());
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
