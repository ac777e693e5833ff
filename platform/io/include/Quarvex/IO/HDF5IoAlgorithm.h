#pragma once

#include <Quarvex/IO/ItkFileIoAlgorithm.h>

namespace Quarvex {

/// Loader and writer of HDF5 images in the layout ITK uses ("IO.HDF5Io").
class HDF5IoAlgorithm : public ItkFileIoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.HDF5Io";

    explicit HDF5IoAlgorithm(const DataList &input = {});

    /// Loader for an empty list, writer for exactly one image set.
    static bool createCompatible(const DataList &data, Algorithm **out);

    std::vector<std::string> supportedFileExtensions() const override;

protected:
    int formatFor(const std::string &location) const override;
};

}  // namespace Quarvex
