/*
 * Checks how geometric annotations (landmarks, boxes and lines, grouped by frame) are saved as
 * numbered entries of a property tree, read back, and exported as JSON. Small builders make the
 * layer types, frames, trees and images. The reading tests mostly work on trees in memory, so that
 * odd numbering, frames out of range and malformed entries can be set up by hand. An annotation
 * refers to its type by index into the list from layerTypes, so the order of that list matters to
 * nearly all the tests here.
 */
#include "io/GeometricAnnotationFiles.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>

using namespace Quarvex;
using IO::GeometricAnnotationFrames;
using Type = ProjectLayers::GeometricAnnotationType;

namespace {

QString annotationFilePath(const std::string &path)
{
    return QString::fromStdString(path);
}

/// Types 0 landmark "Tip", 1 box "Lesion", 2 line "Length".
std::vector<Type> layerTypes()
{
    // The position in this list is the type number used in the frames and trees below, so a new
    // type belongs at the end. The error tests also count on exactly three types, which makes 3
    // the first invalid number.
    return {
        {-1, "Tip", Eigen::Vector4d(1.0, 0.5, 0.0, 1.0), GeometricAnnotationKind::Landmark},
        {-1, "Lesion", Eigen::Vector4d(0.0, 0.0, 1.0, 0.3), GeometricAnnotationKind::BoundingBox},
        {-1, "Length", Eigen::Vector4d(0.0, 1.0, 0.0, 1.0),
         GeometricAnnotationKind::LineMeasurement},
    };
}

/// frame 0: landmark, line; frame 1: nothing; frame 2: box.
GeometricAnnotationFrames sampleFrames()
{
    return {
        {{0, Eigen::Vector3d(1.5, -2.25, 3.0)},
         {2, Geometry::LineSegment(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0.1, -4))}},
        {},
        {{1, Geometry::AlignedBox(Eigen::Vector3d(-1, -2, -3), Eigen::Vector3d(4, 5, 6))}},
    };
}

// Adds one valid landmark of type 0. With std::nullopt the "frame" parameter is left out
// altogether, which is different from storing 0. Calling it twice with the same name is meant to
// give two entries, and one test below depends on that.
void landmarkAt(Properties &tree, const std::string &name, std::optional<uint32_t> frame)
{
    Properties *sub = tree.addSubProperties(name);
    sub->setParam("type", uint64_t(0));
    if (frame)
        sub->setParam("frame", *frame);
    sub->setParam("points", std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3)});
}

/// Counts per frame, e.g. {1, 0, 2}.
std::vector<size_t> counts(const GeometricAnnotationFrames &frames)
{
    // Empty frames are kept as 0, so the result shows the number of frames as well as where the
    // annotations ended up.
    std::vector<size_t> result;
    for (const auto &frame : frames)
        result.push_back(frame.size());
    return result;
}

/// Caps the address space a little above what the process uses now, so that an allocation
/// proportional to a hostile number fails with bad_alloc instead of exhausting the machine.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t headroom)
    {
        // The previous limits are read first because the destructor needs them and the new limit
        // is derived from them.
        getrlimit(RLIMIT_AS, &m_previous);
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        // The first number in statm is the total size of the process in pages. If the file cannot
        // be read, pages stays 0 and no limit is set.
        statm >> pages;
        rlimit limit = m_previous;
        // Pages times page size gives bytes: 50000 pages of 4096 bytes are 204800000 bytes, and
        // the headroom is added on top. Only the soft limit changes. The hard limit stays as it
        // was, since an unprivileged process could not raise it again afterwards.
        limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        m_active = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
    }
    // Puts the old limit back for the whole process, so later tests are not starved of memory. The
    // limit therefore lasts exactly as long as the object's scope.
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_previous); }
    // False means that no limit is in force, and a test relying on it would prove nothing. Callers
    // assert this first.
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    bool m_active = false;
};

}  // namespace

TEST(GeometricAnnotationFiles, FileRoundTripKeepsFramesOrderAndGeometry)
{
    Testing::TemporaryDirectory folder;
    const QString path = annotationFilePath(folder.file("geometricAnnotations/layer/ds.txt"));
    // The folders in this path do not exist yet, so saving has to create them.
    ASSERT_TRUE(IO::saveGeometricAnnotations(sampleFrames(), path));

    // Numbered across frames, in writing order, each with its frame.
    const auto tree = PropertiesIO::loadFromXML(path.toStdString());
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->subProperties().size(), 3u);
    EXPECT_EQ(tree->subProperties().front().first, "0");
    // Entry "2" is the box. Frame 1 is empty and uses up no number, so the numbering runs 0, 1 for
    // frame 0 and goes on with 2 for frame 2. The default of -1 cannot be mistaken for a stored
    // frame.
    EXPECT_EQ(tree->subProperties("2")->param<int>("frame", -1), 2);
    EXPECT_EQ(tree->subProperties("1")->param<uint64_t>("type", 9), 2u);

    const auto loaded = IO::loadGeometricAnnotations(path, 3, layerTypes());
    ASSERT_TRUE(loaded) << loaded.error();
    // Compares the values exactly, including 0.1, which has no exact binary form. Numbers must be
    // written with enough digits to give the same double again.
    EXPECT_EQ(*loaded, sampleFrames());

    // A longer dataset gets empty frames appended, a shorter one loses the later frames.
    const auto longer = IO::loadGeometricAnnotations(path, 5, layerTypes());
    ASSERT_TRUE(longer);
    EXPECT_EQ(counts(*longer), (std::vector<size_t>{2, 0, 1, 0, 0}));
    // With two frames the valid indices are 0 and 1, so the box in frame 2 is dropped and loading
    // still succeeds.
    const auto shorter = IO::loadGeometricAnnotations(path, 2, layerTypes());
    ASSERT_TRUE(shorter);
    EXPECT_EQ(counts(*shorter), (std::vector<size_t>{2, 0}));
}

TEST(GeometricAnnotationFiles, NoAnnotationsGiveEmptyTreeAndEmptyFrames)
{
    Properties tree;
    // Four frames without content leave no trace in the tree. The number of frames is not stored,
    // which is why the loader has to be told it.
    IO::saveGeometricAnnotations(GeometricAnnotationFrames(4), tree);
    EXPECT_TRUE(tree.subProperties().empty());
    EXPECT_TRUE(tree.params().empty());

    const auto loaded = IO::loadGeometricAnnotations(tree, 4, layerTypes());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(counts(*loaded), (std::vector<size_t>{0, 0, 0, 0}));
}

TEST(GeometricAnnotationFiles, SaveAppendsToTheGivenTree)
{
    Properties tree;
    // Stands for data that was in the tree before. Saving must add its entries next to it and not
    // clear the tree.
    tree.setParam("kept", 1);
    IO::saveGeometricAnnotations(sampleFrames(), tree);
    EXPECT_TRUE(tree.hasParam("kept"));
    EXPECT_EQ(tree.subProperties().size(), 3u);
}

// One row of the table below: build fills an empty tree, frameCount is handed to the loader, and
// counts is the expected number of annotations in each resulting frame.
struct FrameCase
{
    const char *name;
    std::function<void(Properties &)> build;
    uint32_t frameCount;
    std::vector<size_t> counts;
};

TEST(GeometricAnnotationFiles, FramesAndNumberingWhenReading)
{
    const FrameCase cases[] = {
        {"gap_in_numbering_ends_the_list",
         [](Properties &t) {
             landmarkAt(t, "0", 0u);
             landmarkAt(t, "1", 1u);
             // Number 2 is absent, so reading stops there and this entry is never reached.
             // Otherwise frame 1 would hold two landmarks and the result would be {1, 2}.
             landmarkAt(t, "3", 1u);
         },
         2,
         {1, 1}},
        {"missing_frame_means_frame_0",
         [](Properties &t) { landmarkAt(t, "0", std::nullopt); },
         2,
         {1, 0}},
        {"frame_at_count_is_dropped",
         [](Properties &t) {
             // With two frames, frame 2 is the first one out of range. Dropping this entry must
             // not end the list: entry "1" is still read, which gives {0, 1}.
             landmarkAt(t, "0", 2u);
             landmarkAt(t, "1", 1u);
         },
         2,
         {0, 1}},
        {"frame_count_0_drops_everything", [](Properties &t) { landmarkAt(t, "0", 0u); }, 0, {}},
        {"entries_in_any_order_the_first_of_a_name_counts",
         [](Properties &t) {
             // Entries are looked up by name and not by position, so "1" may come before "0". Of
             // the two entries named "0" the first one, in frame 0, is used. Taking the second
             // would give {0, 2}.
             landmarkAt(t, "1", 1u);
             landmarkAt(t, "0", 0u);
             landmarkAt(t, "0", 1u);
         },
         2,
         {1, 1}},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        Properties tree;
        c.build(tree);
        const auto loaded = IO::loadGeometricAnnotations(tree, c.frameCount, layerTypes());
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(counts(*loaded), c.counts);
    }
}

TEST(GeometricAnnotationFiles, HugeFrameNumberIsDroppedWithoutAllocatingForIt)
{
    Properties tree;
    // Both numbers fit into 32 bits, and the second is the largest that does: adding 1 to it in
    // that type would wrap to 0. A loader that sized its frames by the largest number seen would
    // be caught by either.
    landmarkAt(tree, "0", 4000000000u);
    landmarkAt(tree, "1", 4294967295u);
    landmarkAt(tree, "2", 1u);

    // Shifting 256 by 20 bits gives 256 MiB of headroom. Even one byte per frame would need about
    // 4 GB for frame 4000000000. The limit is set after the tree is built, so that it bears on the
    // loading.
    AddressSpaceLimit limit(rlim_t(256) << 20);
    ASSERT_TRUE(limit.active());
    const auto loaded = IO::loadGeometricAnnotations(tree, 3, layerTypes());
    ASSERT_TRUE(loaded) << loaded.error();
    // Both huge entries are skipped without ending the list, so the landmark in frame 1 is still
    // found.
    EXPECT_EQ(counts(*loaded), (std::vector<size_t>{0, 1, 0}));
}

// One row of the error table: build makes a tree with a faulty entry, and error is the full
// message expected for it. Any change in the wording of a message has to be repeated in these
// rows.
struct ErrorCase
{
    const char *name;
    std::function<void(Properties &)> build;
    std::string error;
};

TEST(GeometricAnnotationFiles, MalformedEntriesFailWithTheirNumberPlusOne)
{
    // Makes n equal points. Their values do not matter, because the cases below are about how many
    // there are.
    const auto points
        = [](int n) { return std::vector<Eigen::Vector3d>(n, Eigen::Vector3d(1, 2, 3)); };
    const ErrorCase cases[] = {
        {"missing_type",
         [&](Properties &t) { t.addSubProperties("0")->setParam("points", points(1)); },
         "The annotations with index 1 misses a 'type' value"},
        {"type_equal_to_type_count_in_second_entry",
         [&](Properties &t) {
             landmarkAt(t, "0", 0u);
             Properties *sub = t.addSubProperties("1");
             // With three types the valid numbers are 0 to 2, so 3 is the smallest wrong one. It
             // sits in entry "1" behind a valid entry, and the message must therefore name index
             // 2.
             sub->setParam("type", uint64_t(3));
             sub->setParam("points", points(1));
         },
         "The annotations with index 2 has a 'type' that is larger than the number of labels"},
        {"missing_points",
         [&](Properties &t) { t.addSubProperties("0")->setParam("type", uint64_t(1)); },
         "The annotations with index 1 misses a 'points' value"},
        {"landmark_with_two_points",
         [&](Properties &t) {
             Properties *sub = t.addSubProperties("0");
             sub->setParam("type", uint64_t(0));
             sub->setParam("points", points(2));
         },
         "The annotation with index 1 has a 'points' value of size 2 and not 1 as expected for "
         "landmarks"},
        {"box_with_one_point",
         [&](Properties &t) {
             Properties *sub = t.addSubProperties("0");
             sub->setParam("type", uint64_t(1));
             sub->setParam("points", points(1));
         },
         "The annotation with index 1 has a 'points' value of size 1 and not 2 as expected for "
         "bounding boxes"},
        {"line_with_three_points",
         [&](Properties &t) {
             Properties *sub = t.addSubProperties("0");
             sub->setParam("type", uint64_t(2));
             sub->setParam("points", points(3));
         },
         "The annotation with index 1 has a 'points' value of size 3 and not 2 as expected for "
         "line Measurements"},
        {"error_in_a_dropped_frame_still_fails",
         [&](Properties &t) {
             Properties *sub = t.addSubProperties("0");
             sub->setParam("type", uint64_t(0));
             // Frame 7 is outside the three frames asked for, so a valid entry would just be
             // dropped. The missing point must still be reported, which means that entries are
             // checked before their frame is.
             sub->setParam("frame", 7u);
             sub->setParam("points", points(0));
         },
         "The annotation with index 1 has a 'points' value of size 0 and not 1 as expected for "
         "landmarks"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        Properties tree;
        c.build(tree);
        const auto loaded = IO::loadGeometricAnnotations(tree, 3, layerTypes());
        // Stops here on success, because there is no error to read from a result that holds a
        // value.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.error);
    }
}

TEST(GeometricAnnotationFiles, FileWithoutPropertiesIsAnError)
{
    Testing::TemporaryDirectory folder;
    const std::string missing = folder.file("missing.txt");
    const std::string malformed = folder.file("malformed.txt");
    // The tags are left open, so this is not well-formed XML. The stream is a temporary that
    // closes at the end of the statement, which puts the text on disk before it is read.
    std::ofstream(malformed) << "<properties name=\"\"><block name=\"0\">";

    for (const std::string &path : {missing, malformed}) {
        SCOPED_TRACE(path);
        const auto loaded = IO::loadGeometricAnnotations(annotationFilePath(path), 3, layerTypes());
        ASSERT_FALSE(loaded);
        // Both files give the same message: a caller cannot tell a missing file from an unreadable
        // one by this text.
        EXPECT_EQ(loaded.error(), "The file " + path + " does not seem to contain any Properties");
    }
}

namespace {

/// Two 4x4x2 frames of 2 mm voxels; frame 1 is shifted by 10 mm along x.
std::unique_ptr<SharedImageSet> twoFrameImage()
{
    ImageDescriptor descriptor;
    descriptor.width = 4;
    descriptor.height = 4;
    descriptor.slices = 2;
    descriptor.setSpacing(Eigen::Vector3d(2, 2, 2), true);
    auto image = std::make_unique<SharedImageSet>();
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // The two frames differ in this one matrix entry. The same world point thus has different
    // pixel coordinates in each, which the export test needs in order to notice when the wrong
    // frame is used.
    shifted(0, 3) = -10.0;
    image->add(std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(descriptor)));
    image->add(std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(descriptor), shifted));
    return image;
}

QJsonArray jsonPoint(const Eigen::Vector3d &p)
{
    return QJsonArray{p.x(), p.y(), p.z()};
}

// A file that cannot be opened and text that is not valid JSON both end as an empty object, so a
// test sees them as missing keys.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

TEST(GeometricAnnotationFiles, JsonHoldsMappedAnnotationsInWorldAndPixelSpace)
{
    Testing::TemporaryDirectory folder;
    const QString path = annotationFilePath(folder.file("export.json"));
    const auto image = twoFrameImage();
    const Eigen::Vector3d tip(1.5, -2.25, 3.0);
    const Geometry::LineSegment line(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0.1, -4));
    const Geometry::AlignedBox box(Eigen::Vector3d(-1, -2, -3), Eigen::Vector3d(4, 5, 6));
    // Three annotations in two frames. The box is alone in frame 1, so its pixel coordinates
    // depend on the second pose.
    const GeometricAnnotationFrames frames{{{0, tip}, {2, line}}, {{1, box}}};

    // "Length" is not mapped: its line is left out, the others are written.
    ASSERT_TRUE(IO::geometricAnnotationsToJson(path, frames, layerTypes(), *image,
                                               {{"Tip", 3}, {"Lesion", 7}}));

    const QJsonObject root = readJson(path);
    // Qt compares JSON objects by key, so the order in which the pairs are written here does not
    // matter.
    EXPECT_EQ(root.value("mapping").toObject(), (QJsonObject{{"Lesion", 7}, {"Tip", 3}}));
    const QJsonArray annotations = root.value("annotations").toArray();
    ASSERT_EQ(annotations.size(), 2);

    // The landmark comes first because annotations are written frame by frame. Since the unmapped
    // line is skipped, the box follows at index 1 and not 2.
    const QJsonObject landmark = annotations[0].toObject();
    EXPECT_EQ(landmark.value("frame").toInt(-1), 0);
    // The colour 1.0, 0.5, 0.0 becomes ff, 80, 00: half of 255 is 127.5, which rounds up to 128,
    // or 80 in hexadecimal. The alpha value is not part of the string.
    EXPECT_EQ(landmark.value("type").toObject(),
              (QJsonObject{{"name", "Tip"}, {"color", "#ff8000"}, {"kind", "Landmark"}}));
    EXPECT_EQ(landmark.value("coordinates").toObject(),
              (QJsonObject{{"worldSpace", jsonPoint(tip)},
                           {"imageSpace", jsonPoint(image->get(0)->worldToPixel(tip))}}));

    const QJsonObject boxJson = annotations[1].toObject();
    EXPECT_EQ(boxJson.value("frame").toInt(-1), 1);
    EXPECT_EQ(boxJson.value("type").toObject().value("kind").toString(), "Bounding Box");
    // The box has an alpha of 0.3, and the text still has six digits, so transparency is lost in
    // the export.
    EXPECT_EQ(boxJson.value("type").toObject().value("color").toString(), "#0000ff");
    const QJsonObject coordinates = boxJson.value("coordinates").toObject();
    EXPECT_EQ(coordinates.value("worldSpace").toObject(),
              (QJsonObject{{"lowerLeftFront", jsonPoint(box.min)},
                           {"upperRightBack", jsonPoint(box.max)}}));
    // Pixel coordinates come from the annotation's own frame, whose pose differs from frame 0.
    EXPECT_EQ(coordinates.value("imageSpace").toObject(),
              (QJsonObject{{"lowerLeftFront", jsonPoint(image->get(1)->worldToPixel(box.min))},
                           {"upperRightBack", jsonPoint(image->get(1)->worldToPixel(box.max))}}));
    // Guards the check above: if both poses gave the same pixel position, using the wrong frame
    // would go unnoticed.
    EXPECT_NE(image->get(1)->worldToPixel(box.min), image->get(0)->worldToPixel(box.min));
}

TEST(GeometricAnnotationFiles, JsonLineAndEmptyMapping)
{
    Testing::TemporaryDirectory folder;
    const auto image = twoFrameImage();
    const Geometry::LineSegment line(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0.1, -4));
    // There are as many frames as the image has, the second one being empty. It must add nothing
    // to the list.
    const GeometricAnnotationFrames frames{{{2, line}}, {}};

    const QString linePath = annotationFilePath(folder.file("line.json"));
    ASSERT_TRUE(
        IO::geometricAnnotationsToJson(linePath, frames, layerTypes(), *image, {{"Length", 1}}));
    // If the list were empty, toArray()[0] would give an undefined value and the checks below
    // would fail on empty text.
    const QJsonObject lineJson = readJson(linePath).value("annotations").toArray()[0].toObject();
    EXPECT_EQ(lineJson.value("type").toObject().value("kind").toString(), "Line Measurement");
    EXPECT_EQ(lineJson.value("coordinates").toObject().value("worldSpace").toObject(),
              (QJsonObject{{"start", jsonPoint(line.start())}, {"end", jsonPoint(line.end())}}));

    const QString emptyPath = annotationFilePath(folder.file("empty.json"));
    ASSERT_TRUE(IO::geometricAnnotationsToJson(emptyPath, frames, layerTypes(), *image, {}));
    const QJsonObject empty = readJson(emptyPath);
    // Compares the whole document: both keys are present even when nothing is mapped, so a reader
    // need not handle a missing list.
    EXPECT_EQ(empty, (QJsonObject{{"mapping", QJsonObject()}, {"annotations", QJsonArray()}}));
}

TEST(GeometricAnnotationFiles, JsonWriteFailureReturnsFalseAndLeavesNoPartialFile)
{
    Testing::TemporaryDirectory folder;
    const auto image = twoFrameImage();
    // Two hundred landmarks in one frame make the document large. Even at ten bytes for each of
    // them it would reach 2000 bytes, well over the limit of 1024 set below.
    GeometricAnnotationFrames frames(1);
    for (int i = 0; i < 200; ++i)
        frames[0].push_back({0, Eigen::Vector3d(i, i, i)});

    // A full disk: the document is far larger than what may be written.
    const QString full = annotationFilePath(folder.file("full.json"));
    {
        Testing::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(
            IO::geometricAnnotationsToJson(full, frames, layerTypes(), *image, {{"Tip", 1}}));
    }
    // There was no earlier file here, so after the failure the name must not exist at all. An
    // empty file would be wrong as well.
    EXPECT_FALSE(QFile::exists(full));
    // Lists hidden files too, so a partial file under another name would also be found.
    EXPECT_EQ(QDir(annotationFilePath(folder.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList());

    // A folder that does not exist cannot be opened.
    EXPECT_FALSE(
        IO::geometricAnnotationsToJson(annotationFilePath(folder.file("no/such/export.json")),
                                       frames, layerTypes(), *image, {{"Tip", 1}}));
}
