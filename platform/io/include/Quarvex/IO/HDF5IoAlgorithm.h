#pragma once

#include <Quarvex/IO/ItkFileIoAlgorithm.h>

namespace Quarvex {

/// Loader and writer of HDF5 images ("IO.HDF5Io"). One image set is written in the layout ITK
/// uses; several (an image with its label maps) go into one file of our own multi-set layout.
/// Loading reads either layout.
class HDF5IoAlgorithm : public ItkFileIoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.HDF5Io";

    explicit HDF5IoAlgorithm(const DataList &input = {});

    /// Loader for an empty list, writer for one or more image sets.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;

    std::vector<std::string> supportedFileExtensions() const override;

protected:
    int formatFor(const std::string &location) const override;
};

}  // namespace Quarvex
