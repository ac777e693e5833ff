/*
 * Checks the tables that decide which image files can be written and read: the output formats with
 * their export filters, the map from extensions to loader ids, and the functions that judge or
 * strip a path's extension. The tests work on names and metadata alone, so no image is written or
 * loaded.
 */
#include "io/ImageFormats.h"

#include <Quarvex/Data/ImageDescriptor.h>

#include <QStringList>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// The returned reference points into the list from outputFormats(), which must therefore outlive
// the call. An unknown name throws, so a renamed format fails the test with that name in the
// message.
const IO::OutputFormat &format(const char *name)
{
    for (const auto &f : IO::outputFormats()) {
        if (f.name == QLatin1String(name))
            return f;
    }
    throw std::runtime_error(std::string("no format ") + name);
}

ImageMetadata metadata(PixelType type, int channels, int slices = 1, int images = 1)
{
    ImageMetadata m;
    m.type = int(type);
    m.channels = channels;
    m.slices = slices;
    m.images = images;
    return m;
}

TEST(OutputFormats, AllWritersInFixedOrder)
{
    QStringList names;
    for (const auto &f : IO::outputFormats())
        names << f.name;
    EXPECT_EQ(names, (QStringList{"MetaImage", "DICOM File", "Quarvex File", "NIFTI",
                                  "NIFTI Compressed", "NRRD", "HDF5 File", "PNG"}));
    EXPECT_EQ(format("Quarvex File").writerOptions.param<int>("compressionMode", 0), 65);
}

TEST(OutputFormats, CanExportFilters)
{
    struct Case
    {
        const char *format;
        ImageMetadata image;
        bool expected;
    };
    // The arguments are type, channels, slices, images. Three UInt8 channels fit NIFTI but three
    // UInt16 do not, and PNG refuses two slices yet takes four UInt16 channels.
    const Case cases[] = {
        {"NIFTI", metadata(PixelType::Float, 1, 40), true},
        {"NIFTI", metadata(PixelType::UInt8, 3), true},
        {"NIFTI", metadata(PixelType::UInt16, 3), false},
        {"NRRD", metadata(PixelType::UInt8, 1, 1, 2), false},
        {"PNG", metadata(PixelType::UInt8, 1, 2), false},
        {"PNG", metadata(PixelType::Float, 1), false},
        {"PNG", metadata(PixelType::UInt16, 4), true},
        {"DICOM File", metadata(PixelType::Half, 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " type " + std::to_string(c.image.type));
        EXPECT_EQ(format(c.format).canExport(c.image), c.expected);
    }
}

TEST(ExtensionMap, DicomPinnedAndExclusionsApplied)
{
    const auto &map = IO::Internal::extensionToAlgoMap();
    EXPECT_EQ(map.at("dcm"), std::vector<std::string>{"DICOM.DicomIOAlgorithmFile"});
    EXPECT_EQ(map.count("svg"), 0u);
    // An excluded loader must be missing under every extension, so the whole map is searched.
    for (const auto &[extension, ids] : map) {
        for (const auto &id : ids)
            EXPECT_NE(id, "IO.MeshIo") << extension.toStdString();
    }
}

TEST(KnownExtension, LoadableAndStripped)
{
    struct Case
    {
        const char *path;
        bool includeDicom;
        bool loadable;
        const char *stripped;
    };
    // Stripping does not depend on loadability: slice.dcm loses its extension even when DICOM is
    // left out. The double extension nii.gz is removed as a whole.
    const Case cases[] = {
        {"", true, false, ""},
        {"/d/brain.nii.gz", false, true, "/d/brain"},
        {"/d/brain.NII.GZ", false, false, "/d/brain.NII.GZ"},  // "GZ" is no "gz"
        {"/d/brain.mhd", false, true, "/d/brain"},
        {"/d/scan.raw", true, false, "/d/scan"},  // claimed, but never offered
        {"/d/slice.dcm", false, false, "/d/slice"},
        {"/d/slice.DCM", true, true, "/d/slice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IO::maybeLoadable(c.path, c.includeDicom), c.loadable);
        EXPECT_EQ(IO::stripKnownExtension(c.path), QString(c.stripped));
    }
}

}  // namespace
