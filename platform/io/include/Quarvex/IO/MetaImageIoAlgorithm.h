#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/IO/ItkFileIoAlgorithm.h>

namespace Quarvex {

/// Loader and writer of MetaImage files ("IO.MetaImageIo"); option "compress" (1 = zlib).
class MetaImageIoAlgorithm : public ItkFileIoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.MetaImageIo";

    explicit MetaImageIoAlgorithm(const DataList &input = {});

    /// Loader for an empty list, writer for exactly one image set.
    static bool createCompatible(const DataList &data, Algorithm **out);

    std::vector<std::string> supportedFileExtensions() const override;

    Parameter<int> compress{"compress", 0, this};

protected:
    int formatFor(const std::string &location) const override;
    bool compressOnWrite() const override { return compress.value() != 0; }
};

}  // namespace Quarvex
