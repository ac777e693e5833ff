/*
 * Ties the shared ITK file algorithm to the MetaImage format, leaving the choice between loader
 * and single-set writer to a common helper.
 */
#include "ItkFormatSupport.h"
#include "ItkImageBridge.h"

#include <Quarvex/IO/MetaImageIoAlgorithm.h>

namespace Quarvex {

MetaImageIoAlgorithm::MetaImageIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}

bool MetaImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return IO::Detail::createLoaderOrSingleSetWriter<MetaImageIoAlgorithm>(data, out);
}

std::vector<std::string> MetaImageIoAlgorithm::supportedFileExtensions() const
{
    return {"mhd", "mha"};
}

// The path is ignored because both extensions belong to the same format.
int MetaImageIoAlgorithm::formatFor(const std::string &) const
{
    return int(IO::Itk::Format::MetaImage);
}

}  // namespace Quarvex
