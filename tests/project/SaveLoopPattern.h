#pragma once

#include <Quarvex/Data/TypedImage.h>

#include <cstdint>
#include <optional>

namespace Quarvex::SaveLoop {

/// The label of voxel i in a frame of the given version (1..250): version, with a sparse
/// lattice of zeros so that the file does not compress to nothing.
inline uint8_t labelAt(std::size_t i, uint8_t version)
{
    return (i * 2654435761u + version) % 7 == 0 ? 0 : version;
}

inline void fill(TypedImage<uint8_t> &frame, uint8_t version)
{
    uint8_t *voxels = frame.pointer();
    for (std::size_t i = 0; i < frame.elements(); ++i)
        voxels[i] = labelAt(i, version);
}

/// The version a frame holds in full, or nothing for a mixed or empty frame.
inline std::optional<uint8_t> versionOf(const TypedImage<uint8_t> &frame)
{
    const uint8_t *voxels = frame.pointer();
    uint8_t version = 0;
    for (std::size_t i = 0; i < frame.elements() && version == 0; ++i)
        version = voxels[i];
    if (version == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < frame.elements(); ++i) {
        if (voxels[i] != labelAt(i, version))
            return std::nullopt;
    }
    return version;
}

}  // namespace Quarvex::SaveLoop
