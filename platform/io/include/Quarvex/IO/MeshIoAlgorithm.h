#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Parameter.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Loader and writer of surface meshes ("IO.MeshIo"); the format follows the file extension:
/// STL (ASCII or binary), OBJ, OFF and PLY (ASCII or binary little-endian). The extensions wrl,
/// surf and grid are claimed but fail with "unsupported mesh format". Writes are atomic.
class MeshIoAlgorithm : public IoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.MeshIo";

    explicit MeshIoAlgorithm(const DataList &input = {});
    ~MeshIoAlgorithm() override;

    /// Loader for an empty list, writer for a list holding exactly one mesh; false otherwise.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;

    /// STL and PLY are written binary when true (the default), ASCII otherwise.
    Parameter<bool> binary{"binary", true, this};
};

}  // namespace Quarvex
