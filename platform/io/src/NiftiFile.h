#pragma once

#include "LoadedImage.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Quarvex {

class SharedImageSet;

/// Our own NIfTI-1/NIfTI-2 reader and writer for the common cases (scalar or RGB(A) voxels, up to
/// four dimensions, either byte order, plain or gzip-compressed). Voxels are decoded straight
/// into pixel buffers. Files it does not understand come back without an image so that the
/// caller can hand them to ITK; files it understands but cannot use are errors.
namespace IO::Nifti {

/// The image; std::nullopt for a layout this reader leaves to ITK; FileFormat for a file that is
/// not NIfTI or is damaged, Io when it cannot be read.
using ReadOutcome = Utils::Expected<std::optional<Detail::LoadedImage>, Error>;

/// Reads a .nii or .nii.gz file (gzip is recognised by its content, not by the name). Frames
/// keep the handedness of the file; the world frame is LPS.
ReadOutcome readFile(const std::string &path);

struct WriteOptions
{
    bool compress = false;
    int level = 1;  // fast: about 2.5% larger than level 6 for CT data, several times quicker
    bool leftHanded = false;             ///< store the slices in reversed order (z flipped)
    std::optional<PixelType> pixelType;  ///< element type to write, values rounded and clamped
};

/// Writes every frame of the set as one (3-D or 4-D) file, atomically. InvalidInput for a set
/// that NIfTI cannot hold, Io when the file cannot be written.
Utils::Expected<void, Error> writeFile(const std::string &path, const SharedImageSet &set,
                                       const WriteOptions &options);

}  // namespace IO::Nifti
}  // namespace Quarvex
