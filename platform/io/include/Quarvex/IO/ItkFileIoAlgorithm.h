#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Common loader and writer of the formats ITK reads for us (MetaImage, NRRD, HDF5, 2D images).
/// A fourth dimension in a file becomes frames; writing several frames gives a 4-D file.
class ItkFileIoAlgorithm : public IoAlgorithm
{
public:
    ~ItkFileIoAlgorithm() override;
    void compute() override;

protected:
    ItkFileIoAlgorithm(const DataList &input, std::string factoryId);

    /// The format for a location (values of the internal format list); -1 when none fits.
    virtual int formatFor(const std::string &location) const = 0;
    virtual bool compressOnWrite() const { return false; }

private:
    std::string m_factoryId;
};

}  // namespace Quarvex
