// Debian's ITK headers accept only GCC; builds with another compiler (the clang fuzzing build)
// carry our own NIfTI and qvf code but read and write no ITK format.
#include "../ItkImageFile.h"

namespace Quarvex::IO::Itk {

namespace {

const char *const kUnavailable = "This build cannot read or write this format (built without ITK)";

}  // namespace

std::string readVolume(const std::string &, Format, Volume &)
{
    return kUnavailable;
}

std::string writeVolume(const std::string &, Format, const Volume &, const void *, bool)
{
    return kUnavailable;
}

}  // namespace Quarvex::IO::Itk
