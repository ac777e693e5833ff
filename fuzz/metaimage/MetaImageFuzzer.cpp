// Feeds arbitrary bytes as a MetaImage or NRRD header with its data files: the input is the
// header file, then (optionally) the marker line "%%DATA%%" and the data of the other files.
// The header file goes to x.mhd (x.nhdr when it starts with "NRRD"); the data to data.raw and,
// split into three, to slice1.raw .. slice3.raw, the names the seeds' lists and patterns use.
// Everything runs through the loader entry the application uses for files, with the size checks
// before ITK allocates.
#include "../FileHarness.h"

#include <sys/stat.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = [] {
        const std::string made = FuzzHarness::scratchPath("metaimage");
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
    FuzzHarness::writeFile(header, data, headerSize);
    FuzzHarness::writeFile(folder + "/data.raw", body, bodySize);
    const size_t third = bodySize / 3;
    for (int i = 0; i < 3; ++i)
        FuzzHarness::writeFile(folder + "/slice" + std::to_string(i + 1) + ".raw",
                               body + size_t(i) * third, i == 2 ? bodySize - 2 * third : third);
    FuzzHarness::loadAndTouch(header);
    std::remove(header.c_str());
    return 0;
}
