/*
 * Serves several picture formats with one algorithm. formatFor() turns the extension of the
 * location into a format number, which ItkFileIoAlgorithm::compute() uses for reading and writing.
 * An extension added to supportedFileExtensions() needs a branch in formatFor() too.
 */
#include "ItkFormatSupport.h"
#include "ItkImageBridge.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/IO/ImageIoAlgorithm.h>

#include <algorithm>
#include <cctype>

namespace Quarvex {

ImageIoAlgorithm::ImageIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}

bool ImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return IO::Detail::createLoaderOrSingleSetWriter<ImageIoAlgorithm>(data, out);
}

std::vector<std::string> ImageIoAlgorithm::supportedFileExtensions() const
{
    return {"png", "jpg", "jpeg", "bmp", "tif", "tiff"};
}

int ImageIoAlgorithm::formatFor(const std::string &location) const
{
    std::string ext = Filesystem::Path(location).extension();
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF. "JPG" becomes "jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "png")
        return int(IO::Itk::Format::Png);
    if (ext == "jpg" || ext == "jpeg")
        return int(IO::Itk::Format::Jpeg);
    if (ext == "bmp")
        return int(IO::Itk::Format::Bmp);
    if (ext == "tif" || ext == "tiff")
        return int(IO::Itk::Format::Tiff);
    // A negative number makes the base compute() fail before it opens the file.
    return -1;
}

}  // namespace Quarvex
