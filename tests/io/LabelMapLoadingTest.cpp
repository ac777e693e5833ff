/*
 * Checks how label maps are read from disk. Parameterized cases write a two-voxel file of a given
 * pixel type and expect either a converted map or a refusal, depending on the values. Further
 * tests fit a label file to a reference image, report a missing file, and split a DICOM
 * segmentation into single-channel layers. A last test covers telling mesh files from image files
 * by name. Each file test works in its own temporary folder, so no test depends on files left by
 * another.
 */
#include "io/LabelMapLoading.h"

#include "ImageFiles.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Testing/DicomFixtures.h>

#include <functional>

using namespace Quarvex;

namespace {

// Both limits are inclusive: the cases below load 250 and refuse 251 and -1.
const std::string kInvalid
    = "Cannot load label maps due to invalid values (must be between 0 and 250).";

// The image is held as a function that builds it, not as a pointer. A unique_ptr member would make
// the case impossible to copy into the parameter list, and the test needs the image twice.
struct LabelCase
{
    const char *name;
    std::function<std::unique_ptr<SharedImageSet>()> file;
    std::string error;                   // empty: loads
    std::vector<double> expectedValues;  // first voxels of the loaded map
};

// Two voxels per file: a 2 x 1 x 1 image holding the listed values.
template <class T> std::function<std::unique_ptr<SharedImageSet>()> twoVoxels(double a, double b)
{
    // The values are captured by copy because the returned function is called long after this one
    // has returned. Index 0 gets a, index 1 gets b.
    return [a, b] {
        return Testing::makeSet<T>(1, 2, 1, 1, [a, b](size_t i, int) { return i ? b : a; });
    };
}

class LoadLabelMapFromPath : public Testing::TempFolderTest,
                             public ::testing::WithParamInterface<LabelCase>
{
};

TEST_P(LoadLabelMapFromPath, ConvertsOrRefusesByType)
{
    const LabelCase &c = GetParam();
    Testing::writeNifti(*c.file(), path("labels.nii"));
    auto result = IO::loadLabelMapFromPath(qpath("labels.nii"), nullptr, nullptr);
    // A refused case ends here, since there is no map to look at.
    if (!c.error.empty()) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        return;
    }
    ASSERT_TRUE(result) << result.error();
    const SharedImageSet &labels = **result;
    EXPECT_EQ(labels.modality(), Data::Modality::Label);
    const MemImage &mem = *labels.get(0)->mem();
    // Comparing as double lets one check serve both result types. For the float case it also shows
    // that 1.5 was not cut to 1.
    EXPECT_EQ((std::vector<double>{mem.valueAt(0, 0, 0), mem.valueAt(1, 0, 0)}), c.expectedValues);
    // The image is built again just to learn the pixel type that was written. Integer input of any
    // tested type must come out as UInt8, while Float stays Float.
    const bool isFloat = c.file()->get(0)->descriptor().pixelType == PixelType::Float;
    EXPECT_EQ(mem.descriptor().pixelType, isFloat ? PixelType::Float : PixelType::UInt8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLabelMapFromPath,
    ::testing::Values(LabelCase{"int16_in_range", twoVoxels<int16_t>(0, 250), "", {0, 250}},
                      LabelCase{"int16_251", twoVoxels<int16_t>(0, 251), kInvalid, {}},
                      LabelCase{"int16_negative", twoVoxels<int16_t>(-1, 3), kInvalid, {}},
                      LabelCase{"int8_in_range", twoVoxels<int8_t>(4, 9), "", {4, 9}},
                      LabelCase{"uint16_in_range", twoVoxels<uint16_t>(0, 250), "", {0, 250}},
                      // Narrowing 300 would silently give label 44.
                      LabelCase{"uint16_300_refused", twoVoxels<uint16_t>(1, 300), kInvalid, {}},
                      LabelCase{"float_unchanged", twoVoxels<float>(1.5, 7), "", {1.5, 7}}),
    [](const auto &info) { return std::string(info.param.name); });

class LoadLabelMapAgainstReference : public Testing::TempFolderTest
{
};

TEST_F(LoadLabelMapAgainstReference, ResamplesSizeAndRefusesFrameCount)
{
    // Reference 2 x 1 x 1 at 1 mm; the label file is 4 x 1 x 1 at 0.5 mm over the same extent.
    auto reference = Testing::makeSet<int16_t>(1, 2, 1, 1, [](size_t, int) { return 0; });
    reference->get(0)->setSpacing({1.0, 1.0, 1.0}, true);
    // Voxels 0 and 1 hold 3, voxels 2 and 3 hold 6. Both images are 2 mm wide (4 x 0.5 and 2 x 1),
    // so each reference voxel covers two equal label voxels and the result must be 3, 6.
    auto file = Testing::makeSet<uint8_t>(1, 4, 1, 1, [](size_t i, int) { return i < 2 ? 3 : 6; });
    file->get(0)->setSpacing({0.5, 1.0, 1.0}, true);
    Testing::writeNifti(*file, path("wide.nii"));

    auto result = IO::loadLabelMapFromPath(qpath("wide.nii"), reference.get(), nullptr);
    ASSERT_TRUE(result) << result.error();
    const MemImage &mem = *(*result)->get(0)->mem();
    EXPECT_EQ(mem.descriptor().width, 2);
    EXPECT_EQ(mem.valueAt(0, 0, 0), 3.0);
    EXPECT_EQ(mem.valueAt(1, 0, 0), 6.0);

    // The size differs here as before, but that alone is resampled. One label frame against two
    // reference frames is refused.
    auto twoFrames = Testing::makeSet<int16_t>(2, 2, 1, 1, [](size_t, int) { return 0; });
    auto mismatch = IO::loadLabelMapFromPath(qpath("wide.nii"), twoFrames.get(), nullptr);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "Imported labels are incompatible with the dataset: mismatch "
                                "between data and labels frame number.");
}

TEST_F(LoadLabelMapAgainstReference, MissingFile)
{
    auto result = IO::loadLabelMapFromPath(qpath("none.nii"), nullptr, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not load '" + path("none.nii") + "' as label map");
}

class LoadLabelmapLayers : public Testing::TempFolderTest
{
};

// The fixture's segmentation packs overlapping segments into two channels: two layers.
TEST_F(LoadLabelmapLayers, SplitsOverlappingSegmentation)
{
    namespace Fixtures = Testing::DicomFixtures;
    // The same layout goes to the series and to the segmentation, and the segmentation also
    // receives the written series, so the two fit together.
    const Fixtures::SeriesLayout layout;
    const auto ct = Fixtures::writeSeries(path("ct"), layout);
    Fixtures::writeSegmentation(path("seg.dcm"), ct, layout);

    const auto layers = IO::loadLabelmapLayers(path("seg.dcm"), nullptr);
    ASSERT_EQ(layers.size(), 2u);
    for (const auto &layer : layers) {
        EXPECT_EQ(layer->modality(), Data::Modality::Label);
        EXPECT_EQ(layer->get(0)->descriptor().channels, 1);
    }
    // Here a failed load shows as an empty list, without an error text as in the single-map
    // function.
    EXPECT_TRUE(IO::loadLabelmapLayers(path("missing.dcm"), nullptr).empty());
}

TEST(LabelMapFileKinds, MeshFilesAreToldByTheirWholeSuffix)
{
    // The suffix starts at the first dot of the file name and is compared case-sensitively. For
    // cube.v2.stl it is "v2.stl", which is no mesh suffix, and "STL" does not equal "stl".
    const std::pair<const char *, bool> cases[] = {{"/d/cube.stl", true},
                                                   {"/d/cube.ply", true},
                                                   {"/d/cube.STL", false},
                                                   {"/d/cube.v2.stl", false},
                                                   {"/d/labels.nii.gz", false}};
    for (const auto &[path, mesh] : cases)
        EXPECT_EQ(IO::isMeshFile(path), mesh) << path;
    // Only the start of the filter is fixed, so entries after the mesh group can change without
    // failing this test.
    EXPECT_TRUE(IO::labelMapFileFilter().startsWith(
        "All supported files (*.stl *.ply *.off *.obj *.wrl *.surf *.grid *.mhd *.nii *.nii.gz "
        "*.nrrd *.dcm *.png *.qvf);;Mesh Files (*.stl"));
}

}  // namespace
