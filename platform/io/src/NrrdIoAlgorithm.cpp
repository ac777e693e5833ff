/*
 * Connects NRRD files to the shared ITK-based file algorithm by supplying the extensions, the
 * format and the compatibility test.
 */
#include "ItkFormatSupport.h"
#include "ItkImageBridge.h"

#include <Quarvex/IO/NrrdIoAlgorithm.h>

namespace Quarvex {

NrrdIoAlgorithm::NrrdIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}

bool NrrdIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return IO::Detail::createLoaderOrSingleSetWriter<NrrdIoAlgorithm>(data, out);
}

std::vector<std::string> NrrdIoAlgorithm::supportedFileExtensions() const
{
    return {"nrrd", "nhdr"};
}

// The path is ignored because both extensions map to one format.
int NrrdIoAlgorithm::formatFor(const std::string &) const
{
    return int(IO::Itk::Format::Nrrd);
}

}  // namespace Quarvex
