// The entry point of libQuarvexDicomDcmtk.so, and the header functions the cache and the
// content check hand to DCMTK.
#include "../DicomBackend.h"
#include "DcmtkSetup.h"
#include "DicomWriter.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <fmt/format.h>

#include <cctype>
#include <fstream>

namespace Quarvex {

// Stands in the function table for the member loadWithDcmtk(), which it calls on the given loader.
std::vector<std::unique_ptr<SharedImageSet>> loadDicomWithDcmtk(DicomLoader &loader);

namespace Dicom::detail {

namespace {

bool hasDicomHeader(const std::string &path)
{
    {
        // The inner block closes this stream before DCMTK opens the same file.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        char buffer[132] = {};
        in.read(buffer, sizeof(buffer));
        // The marker follows a 128-byte preamble, so these 132 bytes settle the usual case without
        // a parse. A shorter file fails the count test and goes on to the parse below.
        if (in.gcount() == sizeof(buffer) && std::string(buffer + 128, 4) == "DICM")
            return true;
    }
    // Files without preamble: a header that parses and names its SOP class is DICOM enough.
    ensureDcmtkSetUp();
    // Reading stops at the pixel data, and values longer than 256 bytes are not loaded, which
    // keeps the test cheap on large files.
    DcmFileFormat file;
    if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, 256, ERM_autoDetect,
                              DCM_PixelData)
            .bad())
        return false;
    OFString sopClass;
    if (file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() || sopClass.empty())
        return false;
    // Arbitrary bytes can happen to parse as elements, so the class UID must also look like one:
    // digits and dots only.
    for (char c : std::string(sopClass.c_str()))
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    return true;
}

Quarvex::Utils::Expected<std::shared_ptr<DcmFileFormat>, Error> parseHeader(const std::string &path)
{
    ensureDcmtkSetUp();
    auto header = std::make_shared<DcmFileFormat>();
    const OFCondition status = header->loadFileUntilTag(
        path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect, DCM_PixelData);
    if (status.bad())
        return makeError(Error::Code::FileFormat,
                         fmt::format("not a readable DICOM file ({})", status.text()));
    return header;
}

// Works on a copy, so the parsed file keeps its pixel data. Elements are held in ascending tag
// order, so removing from the end until a tag below PixelData appears drops the pixel data and
// whatever follows it, such as trailing padding. remove() only detaches an element, which is why
// it is deleted here.
std::shared_ptr<DcmFileFormat> headerOf(const DcmFileFormat &parsed)
{
    auto header = std::make_shared<DcmFileFormat>(parsed);
    DcmDataset *dataset = header->getDataset();
    while (dataset->card() > 0) {
        DcmElement *last = dataset->getElement(dataset->card() - 1);
        if (!last || last->getTag() < DcmTagKey(DCM_PixelData))
            break;
        delete dataset->remove(last);
    }
    return header;
}

std::unique_ptr<DcmFileFormat> copy(const DcmFileFormat &header)
{
    return std::make_unique<DcmFileFormat>(header);
}

// Returns one entry per requested tag, in the same order, with an empty string for a tag that is
// missing, so callers can match results by index.
std::vector<std::string> texts(const DcmFileFormat &header, const std::vector<Backend::Tag> &tags)
{
    // Searching moves the data set's list cursor: the caller holds the header alone.
    DcmDataset *dataset = const_cast<DcmFileFormat &>(header).getDataset();
    std::vector<std::string> values;
    values.reserve(tags.size());
    for (const auto &tag : tags) {
        OFString value;
        if (dataset->findAndGetOFString(DcmTagKey(tag.first, tag.second), value).good())
            values.emplace_back(value.c_str());
        else
            values.emplace_back();
    }
    return values;
}

}  // namespace

}  // namespace Dicom::detail

}  // namespace Quarvex

// C linkage keeps the name unmangled so that it can be looked up as a string, and the default
// visibility exports it even if the library hides its other symbols.
extern "C" __attribute__((visibility("default"))) const Quarvex::Dicom::Backend::Api *
quarvexDicomDcmtkBackend()
{
    using namespace Quarvex;
    // Built once, on the first call, and thread-safe as a local static; the returned pointer
    // refers to this one table each time.
    static const Dicom::Backend::Api api = [] {
        Dicom::Backend::Api a;
        a.loadImages = &loadDicomWithDcmtk;
        a.writeImage = &Dicom::detail::writeImage;
        a.writeSegmentation = &Dicom::detail::writeSegmentation;
        a.hasDicomHeader = &Dicom::detail::hasDicomHeader;
        a.parseHeader = &Dicom::detail::parseHeader;
        a.headerOf = &Dicom::detail::headerOf;
        a.copy = &Dicom::detail::copy;
        a.texts = &Dicom::detail::texts;
        return a;
    }();
    return &api;
}
