// Feeds arbitrary bytes, plain or gzip-compressed by content, through the loader entry the
// application uses for files (format lookup by extension, the NIfTI loader, ITK for the rare
// layouts it hands on).
#include "../FileHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = FuzzHarness::scratchPath("nifti", ".nii");
    if (FuzzHarness::writeFile(path, data, size))
        FuzzHarness::loadAndTouch(path);
    return 0;
}
