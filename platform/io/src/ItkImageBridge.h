#pragma once

#include "ItkImageFile.h"
#include "LoadedImage.h"

#include <string>

namespace Quarvex {

class SharedImageSet;

/// Frames from and to files in the formats ITK reads for us.
namespace IO::Itk {

struct ReadOutcome
{
    bool ok = false;
    std::string error;
    Detail::LoadedImage image;
};

/// A 2-D to 4-D file; a fourth dimension becomes frames.
ReadOutcome read(const std::string &path, Format format);

/// All frames of the set (4-D when there are several); "" on success, else why.
std::string write(const std::string &path, Format format, const SharedImageSet &set, bool compress);

}  // namespace IO::Itk
}  // namespace Quarvex
