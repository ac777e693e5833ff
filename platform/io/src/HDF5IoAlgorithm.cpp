#include "ItkFormatSupport.h"
#include "ItkImageBridge.h"

#include <Quarvex/IO/HDF5IoAlgorithm.h>

namespace Quarvex {

HDF5IoAlgorithm::HDF5IoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}

bool HDF5IoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return IO::Detail::createLoaderOrSingleSetWriter<HDF5IoAlgorithm>(data, out);
}

std::vector<std::string> HDF5IoAlgorithm::supportedFileExtensions() const
{
    return {"h5"};
}

int HDF5IoAlgorithm::formatFor(const std::string &) const
{
    return int(IO::Itk::Format::HDF5);
}

}  // namespace Quarvex
