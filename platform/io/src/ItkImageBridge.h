#pragma once

#include "ItkImageFile.h"
#include "LoadedImage.h"

#include <string>

namespace Quarvex {

class SharedImageSet;

/// Frames from and to files in the formats ITK reads for us.
namespace IO::Itk {

/// A 2-D to 4-D file; a fourth dimension becomes frames. Io for a path that is no regular file,
/// else as readVolume().
Utils::Expected<Detail::LoadedImage, Error> read(const std::string &path, Format format);

/// All frames of the set (4-D when there are several). InvalidInput for a set the format cannot
/// hold, else as writeVolume().
Utils::Expected<void, Error> write(const std::string &path, Format format,
                                   const SharedImageSet &set, bool compress);

}  // namespace IO::Itk
}  // namespace Quarvex
