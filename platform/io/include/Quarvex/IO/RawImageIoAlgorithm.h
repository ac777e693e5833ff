#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Claims ".raw" files so that they are not mistaken for another format; a raw file carries no
/// size or element type, so loading it fails (status 1) with a reason ("IO.RawImageIo").
class RawImageIoAlgorithm : public IoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.RawImageIo";

    explicit RawImageIoAlgorithm(const DataList &input = {});

    /// Loader only.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;
};

}  // namespace Quarvex
