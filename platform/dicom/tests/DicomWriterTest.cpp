// The DICOM writer: an image as one multi-frame object, label maps as a segmentation referencing
// it. Every file must pass the standard's validator (dciodvfy, Debian package dicom3tools) and
// read back through our own loader with the same voxels and geometry.
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <Eigen/Geometry>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace Quarvex {
namespace {

/// Validator output of one file; "" when dciodvfy is not installed.
std::string validate(const std::string &path, bool &available)
{
    // The shell's exit status is 0 only if it finds the program, so a machine without it is told
    // apart from a file without complaints.
    available = std::system("command -v dciodvfy >/dev/null 2>&1") == 0;
    if (!available)
        return {};
    std::string out;
    // The pipe carries standard output alone, so standard error is merged into it. The quotes keep
    // a path with spaces, such as "only label 2.dcm", one argument.
    FILE *pipe = ::popen(("dciodvfy '" + path + "' 2>&1").c_str(), "r");
    char buffer[4096];
    // A line longer than the buffer arrives in several pieces, which appending joins again.
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        ::pclose(pipe);
    return out;
}

/// Lines of the validator output that report errors.
std::vector<std::string> errorsOf(const std::string &report)
{
    std::vector<std::string> errors;
    size_t start = 0;
    while (start < report.size()) {
        // Without a final newline, end is npos and the length given to substr is still huge, so
        // the rest of the text is taken.
        const size_t end = report.find('\n', start);
        const std::string line = report.substr(start, end - start);
        // Searching backwards from position 0 can match only at the start, so a line that mentions
        // "Error" further on is not counted.
        if (line.rfind("Error", 0) == 0)
            errors.push_back(line);
        // For "a\nb" the start goes from 0 to 2 and then to the size 3, which ends the loop.
        // Adding 1 to npos instead would wrap to 0 and loop forever.
        start = end == std::string::npos ? report.size() : end + 1;
    }
    return errors;
}

// Fails the calling test if the validator reports an error. Without the validator the test is
// marked as skipped, but the skip leaves just this function, so the caller still runs its
// read-back checks.
void expectValid(const std::string &path)
{
    bool available = false;
    const std::string report = validate(path, available);
    if (!available) {
        GTEST_SKIP() << "dciodvfy (dicom3tools) is not installed";
        return;
    }
    // Comparing with an empty list makes a failure print the error lines themselves, followed by
    // the full report.
    EXPECT_EQ(errorsOf(report), std::vector<std::string>{}) << report;
}

/// A tilted 2-frame signed 16-bit CT volume of 5 x 4 x 3 voxels.
std::unique_ptr<SharedImageSet> makeImage()
{
    // The rotation about an oblique axis leaves no image axis parallel to a world axis, so a
    // swapped or flipped axis shows up in the position checks. The axis is normalized because
    // AngleAxisd expects a unit vector.
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>()
        = Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(-30, 12.5, 80);
    auto set = std::make_unique<SharedImageSet>();
    for (int t = 0; t < 2; ++t) {
        ImageDescriptor d(PixelType::Int16, 5, 4, 3);
        // Three different spacings make a mix-up between rows, columns and slices visible.
        d.setSpacing(Eigen::Vector3d(0.7, 0.9, 2.5), true);
        auto mem = TypedImage<int16_t>::zeros(d);
        // Each voxel of the two frames gets its own value: frame 0 runs from -1000 to -766 and
        // frame 1 from -500 to -266. Voxel (4, 3, 2) of frame 0 is -1000 + 200 + 30 + 4 = -766.
        // Swapped axes, slices or frames therefore change the values, and the negative numbers
        // need signed pixels.
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    mem->at(x, y, z) = int16_t(-1000 + 100 * z + 10 * y + x + 500 * t);
        // The image is given the inverse of the voxel-to-world matrix built above; makeLabels()
        // hands on the stored matrix as it is.
        set->add(std::make_shared<SharedImage>(std::move(mem), imageToWorld.inverse()));
    }
    set->setModality(Modality::CT);
    set->setName("Scan");
    return set;
}

/// A label map on the image's grid with `value` where `where(x, y, z)` holds.
template <class F>
std::unique_ptr<SharedImageSet> makeLabels(const SharedImageSet &image, uint8_t value,
                                           const char *name, Eigen::Vector4d color, F where)
{
    // Size and spacing come from the image so that the two grids coincide. The pixel type changes
    // to bytes, and scale 1 with shift 0 makes a stored byte equal its label value.
    ImageDescriptor d = image.get(0)->descriptor();
    d.pixelType = PixelType::UInt8;
    d.scale = 1.0;
    d.shift = 0.0;
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                if (where(x, y, z))
                    mem->at(x, y, z) = value;
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(mem), image.get(0)->matrix()));
    set->setModality(Modality::Label);
    set->setName(name);
    auto labels = std::make_unique<LabelDataComponent>();
    LabelDataComponent::LabelConfig config;
    config.name = name;
    config.color = color;
    // The name and colour are filed under the same value that the voxels carry, which is how a
    // reader of the set finds them.
    labels->setLabelConfig(value, config);
    set->components().add(std::move(labels));
    return set;
}

// Writes the data through the algorithm that the registry creates for the DICOM file id, and
// returns its status, 0 for success or -1 if there is no writer. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so callers assert on the result.
int write(const DataList &data, const std::string &path, SharedImageSet *reference = nullptr)
{
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFileId, data);
    EXPECT_NE(writer, nullptr);
    if (!writer)
        return -1;
    // The references must be set before compute() runs. The cast is unchecked and relies on the
    // DICOM file id yielding a DicomIoAlgorithm.
    if (reference)
        static_cast<DicomIoAlgorithm *>(writer.get())->setReferencedImages({reference});
    writer->setLocation(path);
    writer->compute();
    EXPECT_EQ(writer->status(), 0) << writer->statusText();
    return writer->status();
}

// Loads a file and hands its image sets to the caller, who owns them after the loader is gone. The
// first error is read only when the check fails, so front() is not called on an empty list.
std::vector<std::unique_ptr<SharedImageSet>> readBack(const std::string &path)
{
    DicomLoader loader(path);
    auto sets = loader.loadImages();
    EXPECT_TRUE(loader.errors().empty()) << loader.errors().front();
    return sets;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty folder and
// may reuse names such as image.dcm.
class DicomWriterTest : public ::testing::Test
{
protected:
    std::string path(const std::string &name) const { return m_dir.path() + "/" + name; }
    Testing::TemporaryDirectory m_dir{"qvx-dicom-writer"};
};

// Writes the image, reads it back, then writes two label maps that refer to it and reads those
// back too. The last part compares the two files that were read, so the image file and its set
// must exist before the segmentation is written.
TEST_F(DicomWriterTest, ImageAndSegmentationAreValidAndReadBackUnchanged)
{
    const auto image = makeImage();
    ASSERT_EQ(write(DataList{image.get()}, path("image.dcm")), 0);
    expectValid(path("image.dcm"));

    const auto images = readBack(path("image.dcm"));
    // One set with two frames is expected, not two sets, because both time points go into a single
    // object.
    ASSERT_EQ(images.size(), 1u);
    const SharedImageSet &read = *images.front();
    ASSERT_EQ(read.size(), 2);
    for (int t = 0; t < 2; ++t) {
        const SharedImage &original = *image->get(t);
        const SharedImage &copy = *read.get(t);
        ASSERT_EQ(copy.descriptor().width, 5);
        ASSERT_EQ(copy.descriptor().height, 4);
        ASSERT_EQ(copy.descriptor().slices, 3);
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    SCOPED_TRACE(testing::Message() << t << ": " << x << "," << y << "," << z);
                    // Both sides are converted to original values first, so the copy may use
                    // another stored type or scale as long as the meaning of the voxel is the
                    // same.
                    EXPECT_DOUBLE_EQ(
                        copy.descriptor().toOriginal(copy.mem()->valueAt(x, y, z)),
                        original.descriptor().toOriginal(original.mem()->valueAt(x, y, z)));
                    const Eigen::Vector3d p(x, y, z);
                    // Mapping voxel indices to world covers rotation, spacing and origin in one
                    // check. The tolerance leaves room for the rounding of numbers stored in the
                    // file.
                    EXPECT_LT((copy.pixelToWorld(p) - original.pixelToWorld(p)).norm(), 1e-6);
                }
    }

    // Two layers whose labels overlap, written as one segmentation of the image above.
    auto liver = makeLabels(*image, 1, "Liver", Eigen::Vector4d(0.8, 0.2, 0.2, 1),
                            [](int x, int, int z) { return x < 3 && z > 0; });
    // The single voxel (2, 1, 1) also satisfies the liver's condition, x < 3 and z > 0. It must
    // keep both 1 and 2, which one channel cannot hold.
    auto lesion = makeLabels(*image, 2, "Lesion", Eigen::Vector4d(0.1, 0.3, 0.9, 1),
                             [](int x, int y, int z) { return x == 2 && y == 1 && z == 1; });
    ASSERT_EQ(write(DataList{liver.get(), lesion.get()}, path("seg.dcm"), image.get()), 0);
    expectValid(path("seg.dcm"));

    const auto segmentations = readBack(path("seg.dcm"));
    ASSERT_EQ(segmentations.size(), 1u);
    const SharedImageSet &labels = *segmentations.front();
    EXPECT_EQ(labels.modality(), Modality::Label);
    const SharedImage &labelImage = *labels.get(0);
    ASSERT_EQ(labelImage.descriptor().slices, 3);
    ASSERT_EQ(labelImage.descriptor().channels, 2) << "overlapping layers need two channels";
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y << "," << z);
                const Eigen::Vector3d p(x, y, z);
                EXPECT_LT((labelImage.pixelToWorld(p) - image->get(0)->pixelToWorld(p)).norm(),
                          1e-6);
                const auto *mem = labelImage.mem()->as<uint8_t>();
                // Channels follow the order of the data list, liver first and lesion second.
                // Background voxels are compared as well, so a label that leaks into the other
                // channel is found.
                EXPECT_EQ(mem->at(x, y, z, 0), liver->get(0)->mem()->as<uint8_t>()->at(x, y, z));
                EXPECT_EQ(mem->at(x, y, z, 1), lesion->get(0)->mem()->as<uint8_t>()->at(x, y, z));
            }
    const auto *names = labels.components().get<LabelDataComponent>();
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->labelConfigs().at(1).name, "Liver");
    EXPECT_EQ(names->labelConfigs().at(2).name, "Lesion");
    // The colour may differ slightly after the round trip; the limit applies to the distance over
    // all four components.
    EXPECT_LT((names->labelConfigs().at(2).color - Eigen::Vector4d(0.1, 0.3, 0.9, 1)).norm(), 0.02);

    // The segmentation names the image written before it.
    const auto *references = labels.components().get<Dicom::ReferencedInstancesComponent>();
    const auto *source = read.components().get<Dicom::SourceInfoComponent>();
    ASSERT_NE(references, nullptr);
    ASSERT_NE(source, nullptr);
    // Both components come from sets that were read back, so the link is proven by what the files
    // contain and not by the objects in memory.
    EXPECT_TRUE(references->isReferencing(*source));
}

/// The segments of a written segmentation as (number, label, description), in file order.
std::vector<std::tuple<int, std::string, std::string>> segmentsOf(const std::string &path)
{
    std::vector<std::tuple<int, std::string, std::string>> segments;
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(path.c_str()).good()) << path;
    DcmItem *item = nullptr;
    // The loop ends at the first index that has no item. A file that fails to load is reported
    // above and gives an empty list here.
    for (long i = 0; file.getDataset()->findAndGetSequenceItem(DCM_SegmentSequence, item, i).good();
         ++i) {
        // A missing number stays 0 and a missing text stays empty, so an absent attribute shows up
        // as a mismatch with the expected segment.
        Uint16 number = 0;
        OFString label, description;
        item->findAndGetUint16(DCM_SegmentNumber, number);
        item->findAndGetOFString(DCM_SegmentLabel, label);
        item->findAndGetOFString(DCM_SegmentDescription, description);
        segments.emplace_back(int(number), label.c_str(), description.c_str());
    }
    return segments;
}

// Segment numbers run 1, 2 and so on without gaps, while label values may be any byte. The test
// checks that the description keeps the original value and that reading restores it.
TEST_F(DicomWriterTest, SegmentsAreNumberedInOrderWhateverTheLabelValues)
{
    const auto image = makeImage();
    ASSERT_EQ(write(DataList{image.get()}, path("image.dcm")), 0);
    struct Label
    {
        int value;
        const char *name;
    };
    struct Case
    {
        const char *title;
        /// The layer's labels, as its label data names them.
        std::vector<Label> labels;
        /// The value at voxel (x, y, z): x selects the label (0 background).
        std::vector<int> valueOfColumn;
        /// (number, label, description) of each segment written.
        std::vector<std::tuple<int, std::string, std::string>> segments;
    };
    // In the first case columns 1 and 2 hold 7 and column 3 holds 200, so 7 becomes segment 1 and
    // 200 becomes segment 2. In the second, label 1 is named but not drawn; it gets no segment,
    // and label 2 moves up to number 1. In the third, the undrawn label 2 is dropped and 3 becomes
    // segment 2.
    const Case cases[] = {
        {"re-encoded values",
         {{7, "Liver"}, {200, "Lesion"}},
         {0, 7, 7, 200, 0},
         {{1, "Liver", "7"}, {2, "Lesion", "200"}}},
        {"only label 2", {{1, "Liver"}, {2, "Lesion"}}, {0, 0, 2, 2, 0}, {{1, "Lesion", "2"}}},
        {"labels 1 and 3",
         {{1, "Liver"}, {2, "Lesion"}, {3, "Bone"}},
         {1, 0, 3, 0, 1},
         {{1, "Liver", "1"}, {2, "Bone", "3"}}},
        // A dataset marked annotated without any label drawn: the layer's first label, empty.
        {"no label", {{4, "Kidney"}, {9, "Cyst"}}, {0, 0, 0, 0, 0}, {{1, "Kidney", "4"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const std::string file = path(std::string(c.title) + ".dcm");
        // The condition is never true, so this gives an all-zero map on the image's grid. Its
        // voxels and its label data are both replaced below.
        auto labels = makeLabels(*image, 1, "unused", Eigen::Vector4d::Ones(),
                                 [](int, int, int) { return false; });
        auto *mem = labels->get(0)->mem()->as<uint8_t>();
        // The value depends on x alone, so each row of each slice repeats the case's five columns.
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    mem->at(x, y, z) = uint8_t(c.valueOfColumn[size_t(x)]);
        auto component = std::make_unique<LabelDataComponent>();
        for (const Label &label : c.labels) {
            LabelDataComponent::LabelConfig config;
            config.name = label.name;
            component->setLabelConfig(label.value, config);
        }
        // The helper's own entry, "unused" for value 1, has to go before the case's names are
        // added, or the set would carry label data that the case does not describe.
        labels->components().erase<LabelDataComponent>();
        labels->components().add(std::move(component));

        ASSERT_EQ(write(DataList{labels.get()}, file, image.get()), 0);
        EXPECT_EQ(segmentsOf(file), c.segments);
        expectValid(file);

        // Read back, every voxel has the value that was written and the names are found.
        const auto read = readBack(file);
        ASSERT_EQ(read.size(), 1u);
        const auto *back = read.front()->get(0)->mem()->as<uint8_t>();
        ASSERT_NE(back, nullptr);
        // All three slices must return in each case, also in the one where no voxel is labelled.
        ASSERT_EQ(back->descriptor().slices, 3);
        // The expected values are the original ones: column 3 of the first case must read 200
        // again, not its segment number 2.
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x)
                    EXPECT_EQ(int(back->at(x, y, z)), c.valueOfColumn[size_t(x)])
                        << x << "," << y << "," << z;
        const auto *names = read.front()->components().get<LabelDataComponent>();
        ASSERT_NE(names, nullptr);
        for (const auto &[number, name, description] : c.segments) {
            // The names are looked up by the original label value, which the description holds as
            // text. Segment 2 with the description "200" must be found under 200.
            const int value = std::stoi(description);
            ASSERT_TRUE(names->hasLabel(value)) << value;
            EXPECT_EQ(names->labelConfigs().at(value).name, name);
        }
    }
}

// Covers two stages of refusal. Float pixels still get a writer, which reports the reason from
// compute(), while a mix of image and label map gets no writer at all.
TEST_F(DicomWriterTest, UnwritableInputIsRefusedWithTheReason)
{
    auto image = makeImage();
    ImageDescriptor d(PixelType::Float, 2, 2, 1);
    auto floats = std::make_unique<SharedImageSet>();
    floats->add(std::make_shared<SharedImage>(TypedImage<float>::zeros(d)));
    // The writer is run directly and not through write(), because that helper treats a status
    // other than 0 as a failure.
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFileId,
                                                                DataList{floats.get()});
    ASSERT_NE(writer, nullptr);
    writer->setLocation(path("float.dcm"));
    writer->compute();
    EXPECT_NE(writer->status(), 0);
    EXPECT_EQ(writer->statusText(),
              "Only 8- and 16-bit grey images and 8-bit RGB images can be written as DICOM");
    // A refused write must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::ifstream(path("float.dcm")).good());
    // An image and a label map are not one file's content.
    const auto labels
        = makeLabels(*image, 1, "x", Eigen::Vector4d::Ones(), [](int, int, int) { return true; });
    // The image and the label map share one grid and can each be written alone, so their
    // combination is what is refused here.
    EXPECT_EQ(FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFileId,
                                                            DataList{image.get(), labels.get()}),
              nullptr);
}

}  // namespace
}  // namespace Quarvex
