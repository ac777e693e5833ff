#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Loader and writer of qvf files ("IO.QuarvexFileIo"). Option "compressionMode": 65 zstd
/// (default), 0 raw, 1 zlib.
class QuarvexFileIoAlgorithm : public IoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.QuarvexFileIo";

    explicit QuarvexFileIoAlgorithm(const DataList &input = {});
    ~QuarvexFileIoAlgorithm() override;

    /// Loader for an empty list, writer for a list of image sets; false otherwise.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;

    /// Additional properties of the file read last, or written next.
    const Properties &metadata() const { return m_metadata; }
    void setMetadata(Properties metadata) { m_metadata = std::move(metadata); }

    Parameter<int> compressionMode{"compressionMode", 65, this};

private:
    Properties m_metadata;
};

}  // namespace Quarvex
