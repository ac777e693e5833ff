#pragma once

#include <Quarvex/IO/ItkFileIoAlgorithm.h>

namespace Quarvex {

/// Loader and writer of NRRD files, attached or detached header ("IO.NrrdIo").
class NrrdIoAlgorithm : public ItkFileIoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.NrrdIo";

    explicit NrrdIoAlgorithm(const DataList &input = {});

    /// Loader for an empty list, writer for exactly one image set.
    static bool createCompatible(const DataList &data, Algorithm **out);

    std::vector<std::string> supportedFileExtensions() const override;

protected:
    int formatFor(const std::string &location) const override;
};

}  // namespace Quarvex
