// The thin per-format classes over ItkFileIoAlgorithm, and the raw-file placeholder.
#include <Quarvex/IO/HDF5IoAlgorithm.h>
#include <Quarvex/IO/ImageIoAlgorithm.h>
#include <Quarvex/IO/MetaImageIoAlgorithm.h>
#include <Quarvex/IO/NrrdIoAlgorithm.h>
#include <Quarvex/IO/RawImageIoAlgorithm.h>

#include "ItkImageBridge.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/DataList.h>

#include <algorithm>
#include <cctype>

namespace Quarvex {

namespace {

using IO::Itk::Format;

// The unsigned char parameter keeps std::tolower defined for bytes above 127 in a file name.
// "scan.TIFF" gives "tiff", so the comparisons in formatFor() need only lower case.
std::string lowerExtension(const std::string &location)
{
    std::string ext = Filesystem::Path(location).extension();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

/// Loader for an empty list, writer for exactly one image set.
template <class T> bool createFor(const DataList &data, Algorithm **out)
{
    // An empty list passes as a loader and a list with one image set passes as a writer. Two image
    // sets fail on data.size(), and a single entry that is not an image fails on
    // getImages().size().
    if (!data.empty() && (data.size() != 1 || data.getImages().size() != 1))
        return false;
    // With a null `out` the call only answers whether the list fits, and nothing is allocated.
    // Otherwise the new object is handed over as a raw pointer.
    if (out)
        *out = new T(data);
    return true;
}

}  // namespace

MetaImageIoAlgorithm::MetaImageIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}
bool MetaImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return createFor<MetaImageIoAlgorithm>(data, out);
}
std::vector<std::string> MetaImageIoAlgorithm::supportedFileExtensions() const
{
    return {"mhd", "mha"};
}
// Both extensions lead to the same format, so the location is ignored. The result is never the
// negative number that compute() takes for an unsupported extension.
int MetaImageIoAlgorithm::formatFor(const std::string &) const
{
    return int(Format::MetaImage);
}

NrrdIoAlgorithm::NrrdIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}
bool NrrdIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return createFor<NrrdIoAlgorithm>(data, out);
}
std::vector<std::string> NrrdIoAlgorithm::supportedFileExtensions() const
{
    return {"nrrd", "nhdr"};
}
// As with MetaImage, one format covers both extensions and the location plays no part.
int NrrdIoAlgorithm::formatFor(const std::string &) const
{
    return int(Format::Nrrd);
}

HDF5IoAlgorithm::HDF5IoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}
bool HDF5IoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return createFor<HDF5IoAlgorithm>(data, out);
}
std::vector<std::string> HDF5IoAlgorithm::supportedFileExtensions() const
{
    return {"h5"};
}
int HDF5IoAlgorithm::formatFor(const std::string &) const
{
    return int(Format::HDF5);
}

ImageIoAlgorithm::ImageIoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}
bool ImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    return createFor<ImageIoAlgorithm>(data, out);
}
std::vector<std::string> ImageIoAlgorithm::supportedFileExtensions() const
{
    return {"png", "jpg", "jpeg", "bmp", "tif", "tiff"};
}
int ImageIoAlgorithm::formatFor(const std::string &location) const
{
    // Here the location matters, since one class covers four formats. "jpg" and "jpeg" share a
    // format, as do "tif" and "tiff".
    const std::string ext = lowerExtension(location);
    if (ext == "png")
        return int(Format::Png);
    if (ext == "jpg" || ext == "jpeg")
        return int(Format::Jpeg);
    if (ext == "bmp")
        return int(Format::Bmp);
    if (ext == "tif" || ext == "tiff")
        return int(Format::Tiff);
    // compute() turns this into an "Unsupported file extension" failure, both when loading and
    // when writing.
    return -1;
}

// Derives from IoAlgorithm directly and not from ItkFileIoAlgorithm, so it has no formatFor() and
// never reaches the ITK module.
RawImageIoAlgorithm::RawImageIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}
bool RawImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    // Only the loader form exists: a list with any data in it is refused, so this class is never
    // offered as a writer.
    if (!data.empty())
        return false;
    if (out)
        *out = new RawImageIoAlgorithm(data);
    return true;
}
std::vector<std::string> RawImageIoAlgorithm::supportedFileExtensions() const
{
    return {"raw"};
}
// Fails without opening the file, so that choosing a raw file ends in an explanation the user can
// read.
void RawImageIoAlgorithm::compute()
{
    fail(Error, "A raw file carries no image size or element type; it cannot be loaded alone");
}

}  // namespace Quarvex
