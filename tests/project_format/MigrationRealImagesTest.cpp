// Upgrades through the application's own entry point, over datasets that are real image files:
// the records must end up with what the images say, and the upgraded folder must open and load.
#include "MigrationFixtures.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectMigration.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Quarvex;
using namespace Quarvex::MigrationFixtures;
namespace DicomFixtures = Quarvex::Testing::DicomFixtures;

namespace {

// Written into the DICOM files and into some input records, then expected back after the upgrade,
// so all three places must use this one constant.
constexpr const char *kSeriesUid = "1.2.826.0.1.3680043.9.7.18";
// The NIfTI dataset: 2 frames of 6 x 5 x 4 signed 16-bit voxels.
constexpr uint64_t kNiftiBytes = 2 * 6 * 5 * 4 * 2;
// The DICOM series: 3 slices of 5 x 4 signed 16-bit voxels.
constexpr uint64_t kDicomBytes = 3 * 5 * 4 * 2;

/// "img/ct.nii" and the series in "dicom/", both inside the project folder.
void writeImages(const QString &folder)
{
    // The folder must exist before the writer runs, and its name is repeated in the records built
    // below, as is "dicom".
    QDir().mkpath(folder + "/img");
    SharedImageSet set;
    for (int frame = 0; frame < 2; ++frame) {
        ImageDescriptor descriptor(PixelType::Int16, 6, 5, 4);
        descriptor.setSpacing({0.5, 0.5, 2.0}, true);
        auto pixels = TypedImage<int16_t>::zeros(descriptor);
        // Each frame has 6 * 5 * 4 = 120 voxels, so the first holds 0 to 119 and the second 1000
        // to 1119. The ranges do not overlap and fit in 16 bits.
        for (size_t i = 0; i < pixels->elements(); ++i)
            pixels->pointer()[i] = int16_t(i + 1000 * frame);
        set.add(std::make_shared<SharedImage>(std::move(pixels)));
    }
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation((folder + "/img/ct.nii").toStdString());
    writer.compute();
    ASSERT_EQ(writer.status(), 0) << writer.statusText();

    // Only the UID is set here. The slice count and size behind kDicomBytes come from the defaults
    // of SeriesLayout, so a change to those defaults must be matched there and in the slice check
    // of the test.
    DicomFixtures::SeriesLayout layout;
    layout.seriesUid = kSeriesUid;
    QDir().mkpath(folder + "/dicom");
    DicomFixtures::writeSeries((folder + "/dicom").toStdString(), layout);
}

/// Version 3: the NIfTI linked by folder and name, the series by its sub-file identifier.
Properties versionThreeProperties(const QString &folder)
{
    // Neither orientation nor byte size is recorded anywhere in this tree, so the values checked
    // after the upgrade cannot have been copied from the input.
    Properties root("root");
    root.setParam("version", 3);
    Properties &project = add(root, "project");
    project.setParam("name", std::string("Three"));
    project.setParam("projectType", 0);
    project.setParam("dataType", 0);
    Properties &label = add(add(project, "availableLabels"), "0");
    label.setParam("name", std::string("Liver"));
    label.setParam("index", 1);
    label.setParam("color", std::vector<double>{1.0, 0.0, 0.0, 1.0});
    add(add(project, "availableTags"), "0").setParam("name", std::string("reviewed"));
    Properties &descriptors = add(project, "descriptors");
    Properties &nifti = add(descriptors, "0");
    nifti.setParam("identifier", std::string("NIFTIAAAAAAA"));
    nifti.setParam("dataName", std::string("ct.nii"));
    // This version stores an absolute folder, which is why the builder needs the project folder as
    // an argument; layered uses relative paths and does without it.
    nifti.setParam("dataDir", (folder + "/img").toStdString());
    nifti.setParam("subFileId", std::string());
    nifti.setParam("ownCopy", false);
    // One flag per entry of "availableTags", in the same order: with the single tag "reviewed",
    // this dataset carries it and the series does not. Adding a tag above means extending both
    // vectors.
    nifti.setParam("tags", std::vector<bool>{true});
    Properties &series = add(descriptors, "1");
    series.setParam("identifier", std::string("DICOMBBBBBBB"));
    series.setParam("dataName", std::string("dicom"));
    series.setParam("dataDir", folder.toStdString());
    // The series is named by a key and value in one string, while dataDir and dataName together
    // give the folder that holds its slices.
    series.setParam("subFileId", std::string("DICOM_SERIES_UID=") + kSeriesUid);
    series.setParam("ownCopy", false);
    series.setParam("tags", std::vector<bool>{false});
    add(add(root, "uiSettings"), "export");
    return root;
}

/// The layered project record of versions 18 to 21 with both datasets; the series folder is
/// named without its UID, so only the image can tell it.
Properties layered(int version)
{
    Properties root("root");
    root.setParam("version", version);
    Properties &project = add(root, "project");
    project.setParam("name", std::string("Layered"));
    project.setParam("projectType", 1);
    project.setParam("dataType", 15);
    Properties &layer = add(add(project, "pixelwiseLayers"), "0");
    layer.setParam("id", std::string("LAYERAAAAAAA"));
    layer.setParam("name", std::string("Pixelwise segmentation"));
    Properties &label = add(layer, "0");
    label.setParam("name", std::string("Liver"));
    label.setParam("index", 1);
    label.setParam("color", std::vector<double>{1.0, 0.0, 0.0, 1.0});
    label.setParam("id", -1);
    add(project, "tagTypes");
    add(project, "datasetLicenses");
    add(project, "experiments");
    Properties &descriptors = add(project, "descriptors");
    const std::pair<const char *, const char *> datasets[]
        = {{"NIFTIAAAAAAA", "img/ct.nii"}, {"DICOMBBBBBBB", "dicom"}};
    for (const auto &[identifier, path] : datasets) {
        // The count is taken before the new record is added, so the records are named "0" and then
        // "1", in the order of the array.
        Properties &record = add(descriptors, std::to_string(descriptors.subProperties().size()));
        record.setParam("identifier", std::string(identifier));
        record.setParam("name", std::string(identifier));
        record.setParam("originalDataPath", std::string(path));
        record.setParam("subFileId", std::string());
        record.setParam("ownCopy", false);
        add(record, "tags");
        record.setParam("dataFileTimestamps", std::vector<uint64_t>{0});
        // Version 18 gets no such entry, which leaves the image as the source of the UID. From 19
        // on it is filled in: the first letter of the identifier picks kSeriesUid for the DICOM
        // record and an empty string for the NIfTI one.
        if (version >= 19)
            record.setParam("seriesInstanceUID",
                            std::string(identifier[0] == 'D' ? kSeriesUid : ""));
    }
    add(root, "uiSettings");
    return root;
}

// One row of the test: build makes the old record for a given project folder, and check runs on
// the two descriptors once the upgraded project has been opened.
struct RealUpgradeCase
{
    // Also becomes part of the test name, so it must be unique among the rows and made of letters,
    // digits or underscores.
    const char *name;
    std::function<Properties(const QString &)> build;
    /// The step under test learns this from the images.
    std::function<void(const DataDescriptor &nifti, const DataDescriptor &dicom)> check;
};

// Each row checks a fact that its input leaves out: size and orientation for version 3, the series
// UID for 18, the loader for 21. The lambdas around layered fix the version and ignore the folder.
const RealUpgradeCase kCases[] = {
    {"V3SizeAndOrientation", versionThreeProperties,
     [](const DataDescriptor &nifti, const DataDescriptor &dicom) {
         EXPECT_TRUE(nifti.imageMetadata().topDown);
         EXPECT_EQ(nifti.imageMetadata().byteSize, kNiftiBytes);
         EXPECT_TRUE(dicom.imageMetadata().topDown);
         EXPECT_EQ(dicom.imageMetadata().byteSize, kDicomBytes);
     }},
    {"V18SeriesUid", [](const QString &) { return layered(18); },
     [](const DataDescriptor &nifti, const DataDescriptor &dicom) {
         EXPECT_EQ(dicom.imageMetadata().seriesInstanceUID, kSeriesUid);
         // A NIfTI file has no series UID, so the upgrade must leave the field empty and not carry
         // over the one from the series.
         EXPECT_EQ(nifti.imageMetadata().seriesInstanceUID, "");
     }},
    {"V21Loaders", [](const QString &) { return layered(21); },
     [](const DataDescriptor &nifti, const DataDescriptor &dicom) {
         EXPECT_EQ(nifti.dataSource().loader, "IO.NiftiIo");
         EXPECT_EQ(dicom.dataSource().loader, "DICOM.DicomIOAlgorithmFolder");
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealUpgradeCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const RealUpgradeCase &row, std::ostream *out)
{
    *out << row.name;
}

class RealImageUpgrade : public ::testing::TestWithParam<RealUpgradeCase>
{
};

TEST_P(RealImageUpgrade, RecordsHoldWhatTheImagesSayAndTheProjectOpens)
{
    Testing::TemporaryDirectory dir("project");
    const QString folder = QString::fromStdString(dir.path());
    // The images must be on disk before the upgrade, because the steps under test read them to
    // fill in the records.
    writeImages(folder);
    const Properties input = GetParam().build(folder);

    const Properties upgraded = ProjectHelpers::updateToLatestVersion(folder, input, nullptr);

    const ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(upgraded);
    const std::unique_ptr<Project> project = Project::loadLocalProject(folder, db.project, false);
    ASSERT_NE(project, nullptr);
    // The lookup uses the identifiers from the input, so it also requires that the upgrade keeps
    // them unchanged.
    DataDescriptor *nifti = project->findDescriptorFromID("NIFTIAAAAAAA");
    DataDescriptor *dicom = project->findDescriptorFromID("DICOMBBBBBBB");
    ASSERT_NE(nifti, nullptr);
    ASSERT_NE(dicom, nullptr);
    GetParam().check(*nifti, *dicom);

    // Correct records are not enough: each dataset is loaded through its upgraded descriptor,
    // which fails if the path or loader in it does not lead to the files.
    for (DataDescriptor *record : {nifti, dicom}) {
        auto loaded = project->loadDataSet(*record, nullptr);
        ASSERT_TRUE(loaded) << record->identifier().toStdString() << ": " << loaded.error();
        const SharedImageSet &image = *(*loaded)->image();
        // The two NIfTI frames come back as two images of 4 slices, while the DICOM series forms a
        // single image of 3 slices.
        EXPECT_EQ(image.size(), record == nifti ? 2 : 1);
        EXPECT_EQ(image.img(0)->descriptor().slices, record == nifti ? 4 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealImageUpgrade, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
