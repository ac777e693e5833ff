// Feeds arbitrary bytes as one DICOM file through the loader entry the application uses for
// files (a .dcm file goes to the DICOM loader: header parse, pixel-data checks, decoders).
#include "../FileHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = FuzzHarness::scratchPath("dicom", ".dcm");
    if (FuzzHarness::writeFile(path, data, size))
        FuzzHarness::loadAndTouch(path);
    return 0;
}
