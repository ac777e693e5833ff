#pragma once

#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

/// Loader and writer of NIfTI files, plain or gzip-compressed ("IO.NiftiIo"). A 4-D file gives
/// one frame per volume. Files stored left-handed are flipped along z on load so that every frame
/// is right-handed; loadedLeftHanded() reports it and setExportLeftHanded(true) flips back on
/// write. A location ending in ".gz" is written compressed.
class NiftiIoAlgorithm : public IoAlgorithm
{
public:
    static constexpr const char *kFactoryId = "IO.NiftiIo";

    explicit NiftiIoAlgorithm(const DataList &input = {});
    ~NiftiIoAlgorithm() override;

    /// Loader for an empty list, writer for exactly one image set.
    static bool createCompatible(const DataList &data, Algorithm **out);

    void compute() override;
    std::vector<std::string> supportedFileExtensions() const override;

    /// Whether the file read last was stored left-handed (and was flipped).
    bool loadedLeftHanded() const { return m_loadedLeftHanded; }
    /// Write the slices in reversed order, so the file is left-handed again.
    void setExportLeftHanded(bool leftHanded) { m_exportLeftHanded = leftHanded; }
    /// Write voxels converted to this element type (rounded and clamped).
    void setExportToPixelType(PixelType type) { m_exportPixelType = type; }

private:
    void load();
    void save();

    bool m_loadedLeftHanded = false;
    bool m_exportLeftHanded = false;
    std::optional<PixelType> m_exportPixelType;
};

}  // namespace Quarvex
