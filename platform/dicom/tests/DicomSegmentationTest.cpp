/*
 * Loads folders that hold a CT series together with a segmentation object that refers to it. The
 * intact segmentation has to become a label map on the CT grid, with label names, colors and
 * references; the damaged ones are made by editing a valid file in place and must be reported
 * without losing the CT image. The CT series is written first because the segmentation fixture is
 * built from its result. The last test needs no files and covers merging and storing of references
 * alone.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <gtest/gtest.h>

#include <functional>

namespace Quarvex {
namespace {

namespace Fixtures = Testing::DicomFixtures;

// Expects a load with status 0 but returns the images in any case, so callers have to check the
// number of sets themselves. The status text is not handed back.
std::vector<std::unique_ptr<SharedImageSet>> loadFolder(const std::string &folder)
{
    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFolderId, {});
    EXPECT_NE(loader, nullptr);
    if (!loader)
        return {};
    loader->setLocation(folder);
    loader->compute();
    EXPECT_EQ(loader->status(), 0) << loader->statusText();
    return loader->takeOutput().extractAllImages();
}

TEST(DicomSegmentationTest, SegmentationBecomesLabelMapOnTheReferencedGrid)
{
    Testing::TemporaryDirectory dir("qvx-dicom");
    const Fixtures::SeriesLayout layout;
    const auto ct = Fixtures::writeCtSeries(dir.path());
    const auto seg = Fixtures::writeSegmentation(dir.file("seg.dcm"), ct, layout);
    auto sets = loadFolder(dir.path());
    ASSERT_EQ(sets.size(), 2u);
    // The label map is recognized by its modality, since the order of the sets is not fixed.
    auto labelIt = std::find_if(sets.begin(), sets.end(),
                                [](const auto &s) { return s->modality() == Modality::Label; });
    ASSERT_NE(labelIt, sets.end());
    const SharedImageSet &labels = **labelIt;
    // Relies on there being exactly two sets: the image is at index 1 if the labels are at 0, and
    // at 0 otherwise.
    const SharedImageSet &image = *sets[labelIt == sets.begin() ? 1 : 0];

    // Geometry: the label map covers the CT voxel for voxel.
    ASSERT_EQ(labels.size(), 1);
    const SharedImage &map = *labels.get(0);
    const ImageDescriptor &d = map.descriptor();
    ASSERT_EQ(d.pixelType, PixelType::UInt8);
    ASSERT_EQ(d.width, layout.columns);
    ASSERT_EQ(d.height, layout.rows);
    ASSERT_EQ(d.slices, layout.slices);
    // A voxel holds one label number per channel, so overlapping segments need separate channels.
    // Bone overlaps neither of the others and can share channel 0 with the liver.
    ASSERT_EQ(d.channels, 2);  // the lesion overlaps the liver
    EXPECT_TRUE(map.matrix().isApprox(image.matrix(0), 1e-9));
    EXPECT_TRUE(d.spacing.isApprox(image.get(0)->descriptor().spacing, 1e-9));

    // Voxels per slice and column: { channel 0, channel 1 }.
    struct Voxel
    {
        const char *what;
        int x, z, channel0, channel1;
    };
    // Nonzero values are segment numbers: at x = 1, z = 1 the first channel holds 1 (liver) and
    // the second 2 (lesion). Zero is background.
    const Voxel voxels[] = {
        {"liver alone", 0, 0, 1, 0},
        {"liver and lesion", 1, 1, 1, 2},
        {"liver beside the lesion", 0, 1, 1, 0},
        {"bone shares the first channel", 4, 2, 3, 0},
        {"background", 2, 1, 0, 0},
    };
    for (const Voxel &v : voxels) {
        SCOPED_TRACE(v.what);
        // The segments extend over all rows, so the same values are expected for every y.
        for (int y = 0; y < layout.rows; ++y) {
            EXPECT_EQ(map.mem()->valueAt(v.x, y, v.z, 0), v.channel0);
            EXPECT_EQ(map.mem()->valueAt(v.x, y, v.z, 1), v.channel1);
        }
    }

    const auto *labelData = labels.components().get<LabelDataComponent>();
    ASSERT_NE(labelData, nullptr);
    const auto &configs = labelData->labelConfigs();
    // The keys are the segment numbers that also appear as voxel values, and `layer` is the
    // channel in which that number is found.
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs.at(1).name, "Liver");
    EXPECT_EQ(configs.at(2).name, "Lesion");
    EXPECT_EQ(configs.at(3).name, "Bone");
    EXPECT_EQ(configs.at(1).layer, 0);
    EXPECT_EQ(configs.at(2).layer, 1);
    EXPECT_EQ(configs.at(3).layer, 0);
    // L* 52, a* 73, b* 57 is a saturated red; L* 100 with neutral a*, b* is white.
    const Eigen::Vector4d &liver = configs.at(1).color;
    EXPECT_GT(liver.x(), 0.8);
    EXPECT_LT(liver.y(), 0.3);
    EXPECT_LT(liver.z(), 0.3);
    EXPECT_DOUBLE_EQ(liver.w(), 1.0);
    // `isApprox` is relative to the length of the vectors. Pure white differs from 0.92 gray by
    // about 0.139, within the limit of about 0.159; a gray of 0.8 differs by about 0.208 and would
    // fail.
    EXPECT_TRUE(configs.at(3).color.head<3>().isApprox(Eigen::Vector3d::Ones() * 0.92, 0.1))
        << configs.at(3).color.transpose();

    const auto *references = labels.components().get<Dicom::ReferencedInstancesComponent>();
    ASSERT_NE(references, nullptr);
    ASSERT_EQ(references->referencedSeries().size(), 1u);
    const auto &referenced = references->referencedSeries().at(ct.seriesUid);
    EXPECT_EQ(referenced,
              std::set<std::string>(ct.sopInstanceUids.begin(), ct.sopInstanceUids.end()));
    const auto *source = image.components().get<Dicom::SourceInfoComponent>();
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(references->isReferencing(*source));
    // Rebuilt from the UID lists alone, without files or frames, to show that the match rests on
    // the UIDs.
    EXPECT_TRUE(references->isReferencing(
        Dicom::SourceInfoComponent(source->sopClassUids(), source->sopInstanceUids())));
    EXPECT_FALSE(references->isReferencing(Dicom::SourceInfoComponent({"1.2"}, {"1.2.3.4"})));
    // The label map carries the segmentation's own series UID, not that of the CT it refers to.
    EXPECT_EQ(labels.components().get<ImageInfoDataComponent>()->seriesInstanceUid.value(),
              seg.seriesUid);
}

TEST(DicomSegmentationTest, BrokenSegmentationsAreReportedAndTheImageStillLoads)
{
    struct Case
    {
        const char *what;
        std::function<void(DcmDataset &)> breakIt;
        const char *reason;
    };
    // Fetches one item of a sequence; the index counts from zero, and a failed lookup is recorded
    // as a test failure.
    const auto item = [](DcmItem *parent, const DcmTagKey &sequence, long index) {
        DcmItem *found = nullptr;
        EXPECT_TRUE(parent->findAndGetSequenceItem(sequence, found, index).good());
        return found;
    };
    const std::vector<Case> cases{
        {"segment number out of range",
         [&](DcmDataset &d) {
             // Zero is the background value in the label map, and 255 is the largest number a
             // UInt8 voxel can hold, so a segment has to lie between them.
             item(&d, DCM_SegmentSequence, 0)->putAndInsertUint16(DCM_SegmentNumber, 0);
         },
         "segment number 0 is outside 1..255"},
        {"frame of an unknown segment",
         [&](DcmDataset &d) {
             // Item 0 of the sequence is the frame that the message calls frame 1, because the
             // message counts from one.
             DcmItem *frame = item(&d, DCM_PerFrameFunctionalGroupsSequence, 0);
             item(frame, DCM_SegmentIdentificationSequence, 0)
                 ->putAndInsertUint16(DCM_ReferencedSegmentNumber, 9);
         },
         "frame 1 refers to the unknown segment 9"},
        {"no rows", [](DcmDataset &d) { d.putAndInsertUint16(DCM_Rows, 0); }, "unsupported layout"},
        {"pixel data cut short",
         [](DcmDataset &d) {
             const Uint8 bytes[2] = {0, 0};
             d.putAndInsertUint8Array(DCM_PixelData, bytes, 2);
         },
         "the pixel data is missing or truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory per case keeps one case's damaged file out of the next load.
        Testing::TemporaryDirectory dir("qvx-dicom");
        const auto ct = Fixtures::writeCtSeries(dir.path());
        const std::string path = dir.file("seg.dcm");
        Fixtures::writeSegmentation(path, ct, Fixtures::SeriesLayout());
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.c_str()).good());
        c.breakIt(*file.getDataset());
        // Saved over the same path in the transfer syntax it was read with, so the edit is the
        // intended difference and not a new encoding.
        ASSERT_TRUE(file.saveFile(path.c_str(), file.getDataset()->getOriginalXfer()).good());

        // The loader is created here rather than through `loadFolder`, because this test has to
        // read the status text.
        auto loader
            = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFolderId, {});
        ASSERT_NE(loader, nullptr);
        loader->setLocation(dir.path());
        loader->compute();
        EXPECT_NE(loader->statusText().find("Could not read the DICOM segmentation '" + path
                                            + "': " + c.reason),
                  std::string::npos)
            << loader->statusText();
        const auto sets = loader->takeOutput().extractAllImages();
        ASSERT_EQ(sets.size(), 1u);
        // The one remaining set must be the CT image, not a label map built from damaged data.
        EXPECT_NE(sets[0]->modality(), Modality::Label);
    }
}

// Merging forms the union per series: "1.1" ends up with instances from both sides, and "2.2",
// known only to `b`, is added.
TEST(DicomSegmentationTest, MergedReferencesKeepEverySeries)
{
    Dicom::ReferencedInstancesComponent a, b;
    a.addReference("1.1", "1.1.1");
    b.addReference("1.1", "1.1.2");
    b.addReference("2.2", "2.2.1");
    a.merge(b);
    ASSERT_EQ(a.referencedSeries().size(), 2u);
    EXPECT_EQ(a.referencedSeries().at("1.1"), (std::set<std::string>{"1.1.1", "1.1.2"}));

    // Writes the references to properties and reads them into an empty component, which must then
    // equal the merged one.
    Properties stored;
    a.configuration(&stored);
    Dicom::ReferencedInstancesComponent restored;
    restored.configure(&stored);
    EXPECT_TRUE(restored == a);
}

}  // namespace
}  // namespace Quarvex
