/*
 * Checks that a record survives being written to a Properties block and read back, and how a new
 * record takes its fields from a loaded image. Most tests take a valid block from configuration(),
 * change one part of it and give it to DataDescriptor::load(), then compare fields or the exact
 * error message. The fixture supplies a project in a temporary folder with layers, tags and
 * licences, which must exist before records refer to them by index or id. The remaining tests
 * cover the active layers, the windowing values and the absolute location derived from a data
 * source.
 */
#include "dataset/DataDescriptor.h"

#include "DataDescriptorTestProject.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataDescriptorWriteBack.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quarvex;
using Quarvex::Testing::TestProject;

namespace {

// A local project in a temporary folder with two label-map layers, one annotation layer,
// three tags and two licences.
class DataDescriptorTest : public ::testing::Test
{
protected:
    // The project is built from the path of the temporary folder, which works because the folder
    // is the member declared first.
    DataDescriptorTest()
        : project(QString::fromStdString(folder.path()))
    {
        project.addLabelLayer("L1");
        project.addLabelLayer("L2");
        project.addAnnotationLayer("A1");
        project.tags.appendNewBoolTag(QStringLiteral("Reviewed"), Qt::red);
        project.tags.appendNewEnumTag(QStringLiteral("Quality"), Qt::green,
                                      {QStringLiteral("good"), QStringLiteral("poor")});
        project.tags.appendNewFloatTag(QStringLiteral("Score"), Qt::blue);
        project.licenses.defineNewLicenses(
            {DatasetLicenseSystem::DatasetLicense(QStringLiteral("lic1"), {}),
             DatasetLicenseSystem::DatasetLicense(QStringLiteral("lic2"), {})});
    }

    // The stored form of a record, used both as a starting point for changed blocks and to compare
    // two records by what they write.
    static Properties block(const DataDescriptor &descriptor)
    {
        Properties out("descriptor");
        descriptor.configuration(&out);
        return out;
    }

    // A record with every persisted field away from its initial value.
    DataDescriptor &fullRecord(const char *id, ImageMetadata metadata, const QString &source)
    {
        DataSource dataSource;
        dataSource.path = source.toStdString();
        dataSource.loader = "IO.NiftiIo";
        dataSource.options.setParam("recursive", true);
        dataSource.imageIndex = 1;
        project.records.push_back(DataDescriptor::create(project, QString::fromLatin1(id) + " name",
                                                         std::move(metadata), dataSource));
        DataDescriptor &d = *project.records.back();
        DataDescriptor::WriteBack(d).setFocus(1);
        const bool volume = d.imageMetadata().slices > 1;  // only volumes keep a 3D window
        DataDescriptor::WriteBack(d).setViewerMetadata({400.0,
                                                        40.0,
                                                        volume ? 800.0 : 0.0,
                                                        volume ? 80.0 : 0.0,
                                                        {{"bone", 2000.0, 500.0}, {"", -1, 0}}});
        DataDescriptor::WriteBack(d).setRoi({1, 2, 0}, {10, 20, 1});
        // The check mark lies outside ASCII, so the text also tests the encoding in the XML file.
        EXPECT_TRUE(d.requestCommentsChange(QStringLiteral("checked ✓")));
        EXPECT_TRUE(d.requestReadOnlyChange(true));
        EXPECT_TRUE(d.requestTagChange(0, TagValue::fromBool(true)));
        EXPECT_TRUE(d.requestTagChange(1, TagValue::fromEnum(1)));
        EXPECT_TRUE(d.requestTagChange(2, TagValue::fromFloat(0.25f)));
        d.setDatasetLicenseId(QStringLiteral("lic2"));
        // Frame 0 is marked in each record made here; tests with several frames add to this mark.
        d.considerFrameAnnotated(0, true);
        // Different numbers for the label-map and the annotation layer reveal an exchange between
        // the two kinds.
        d.pixelwise(1)->fileTimestamp() = 7;
        d.geometricAnnotations(0)->fileTimestamp() = 9;
        return d;
    }

    Quarvex::Testing::TemporaryDirectory folder{"qvx-record"};
    TestProject project;
};

// Metadata whose spacing along z and row direction depend on whether there is more than one slice.
// The byte size assumes four bytes per value: 64 x 48 pixels with one channel give 3072 values and
// 12288 bytes.
ImageMetadata metadata(int width, int height, int slices, int images, int channels)
{
    ImageMetadata m;
    m.width = width;
    m.height = height;
    m.slices = slices;
    m.images = images;
    m.channels = channels;
    m.type = 5126;
    m.spacing = {0.5, 0.5, slices > 1 ? 1.25 : 1.0};
    m.modality = 2;
    m.shift = -1024.0;
    m.scale = 0.5;
    m.topDown = slices > 1;
    // The first factor is widened before the multiplication, so the whole product is computed in
    // 64 bits.
    m.byteSize = uint64_t(width) * height * slices * images * channels * 4;
    m.patientName = "Doe^Jane";
    m.seriesInstanceUID = "1.2.3";
    m.grouping = {"P1|||Doe^Jane", "S1|||CT - 2024-01-31", "R1|||Axial"};
    return m;
}

TEST_F(DataDescriptorTest, SixRecordsSurviveAnXmlFileUnchanged)
{
    // This path lies inside the project folder and is therefore stored relative to it; the other
    // records use paths outside it or locations.
    const QString inside = QString::fromStdString(folder.file("data/a.nii"));
    DataDescriptor &twoD = fullRecord("r2d", metadata(64, 48, 1, 1, 1), inside);
    fullRecord("r2dColour", metadata(64, 48, 1, 1, 3), QStringLiteral("/elsewhere/b.png"));
    DataDescriptor &volume
        = fullRecord("r3d", metadata(32, 32, 16, 1, 1), QStringLiteral("https://host/c.nii"));
    fullRecord("r3dColour", metadata(32, 32, 16, 1, 2), QStringLiteral("pacs://archive/d"));
    DataDescriptor &frames
        = fullRecord("rFrames", metadata(16, 16, 1, 6, 1), QStringLiteral("/data/e/"));
    // Where the DICOM browser's import found a series: a location, not a file of the project.
    const QString series = QStringLiteral("file:///scans/my%20ct?series=1.2.3");
    fullRecord("rSeries", metadata(32, 32, 16, 1, 1), series);
    // Together with frame 0 from fullRecord() the marked frames are 0, 2, 3 and 5: a neighbouring
    // pair and two single frames, the last one at the end of the six.
    frames.considerFrameAnnotated(2, true);
    frames.considerFrameAnnotated(3, true);
    frames.considerFrameAnnotated(5, true);
    // One link has a transform and the other has none, and the second is selected, so that neither
    // detail can be lost unnoticed.
    ASSERT_TRUE(twoD.addRelatedData({volume.identifier(), Eigen::Matrix4d::Identity() * 2.0}));
    ASSERT_TRUE(twoD.addRelatedData({frames.identifier(), std::nullopt}));
    twoD.setSelectedRelatedDataIndex(1);

    Properties root;
    Properties *list = root.addSubProperties("descriptors");
    for (const auto &record : project.records)
        record->configuration(list->addSubProperties("descriptor"));
    const std::string file = folder.file("records.xml");
    ASSERT_TRUE(PropertiesIO::saveToXML(root, file));
    const std::optional<Properties> reread = PropertiesIO::loadFromXML(file);
    ASSERT_TRUE(reread);

    // The stored block keeps the folder-relative path and writes no 3D window for a 2D image.
    const Properties *first = reread->subProperties("descriptors")->subProperties("descriptor");
    EXPECT_EQ(first->param<std::string>("originalDataPath", ""), "data/a.nii");
    EXPECT_FALSE(first->hasParam("window3d"));

    // load() is given the set of existing data files and sets the layer flags from it. With these
    // two paths, only the second label layer of the first record and the annotation layer of the
    // volume have data.
    const std::set<QString> existing{twoD.pixelwise(1)->dataPath(),
                                     volume.geometricAnnotations(0)->dataPath()};
    const auto blocks = reread->subProperties("descriptors")->subPropertiesList("descriptor");
    ASSERT_EQ(blocks.size(), 6u);
    // The series location is stored as it stands, query included, and not treated as a path below
    // the project folder.
    EXPECT_EQ(blocks[5]->param<std::string>("originalDataPath", ""), series.toStdString());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const DataDescriptor &written = *project.records[i];
        SCOPED_TRACE(written.identifier().toStdString());
        const auto read = DataDescriptor::load(project, *blocks[i], existing);
        // Equal blocks show that reading and writing again changes nothing. The field checks below
        // are still needed, because a field that configuration() left out would be absent from
        // both blocks.
        EXPECT_EQ(block(*read), block(written));
        // Remote paths and the imported series must come back letter for letter. Ordinary file
        // paths come back cleaned, so "/data/e/" is read as "/data/e".
        const bool location
            = isRemotePath(written.originalDataPath()) || &written == project.records[5].get();
        EXPECT_EQ(read->originalDataPath(), location ? written.originalDataPath()
                                                     : QDir::cleanPath(written.originalDataPath()));
        EXPECT_EQ(read->dataSource(), written.dataSource());
        EXPECT_EQ(read->imageMetadata(), written.imageMetadata());
        EXPECT_EQ(read->viewerMetadata(), written.viewerMetadata());
        EXPECT_EQ(read->tags(), written.tags());
        EXPECT_EQ(read->relatedData(), written.relatedData());
        EXPECT_EQ(read->selectedRelatedDataIndex(), written.selectedRelatedDataIndex());
        EXPECT_EQ(read->consideredAnnotatedIfEmpty(), written.consideredAnnotatedIfEmpty());
        EXPECT_EQ(read->isConsideredAnnotated(), written.isConsideredAnnotated());
        EXPECT_EQ(read->pixelwise(1)->fileTimestamp(), 7u);
        EXPECT_EQ(read->geometricAnnotations(0)->fileTimestamp(), 9u);
        // True for the one record whose file is in the set above, false for the other five.
        EXPECT_EQ(read->pixelwise(1)->hasData(), &written == &twoD);
        EXPECT_EQ(read->geometricAnnotations(0)->hasData(), &written == &volume);
        EXPECT_FALSE(read->pixelwise(0)->hasData());
        EXPECT_EQ(read->datasetLicense(), project.licenses.getLicenseById(QStringLiteral("lic2")));
        EXPECT_FALSE(read->lockedByOtherUser());
    }
    EXPECT_EQ(twoD.originalDataPath(), inside);
    // Writing leaves the record itself as it was: its original path keeps the trailing slash,
    // while the data source path has none.
    EXPECT_EQ(frames.originalDataPath(), QStringLiteral("/data/e/"));
    EXPECT_EQ(frames.dataSource().path, "/data/e");
}

// Stored texts as the record reads them back: ASCII ones take a quicker way than the others, and
// both must give what decoding the UTF-8 gives, at every length around the eight bytes looked at
// at once and wherever a byte from 0x80 on stands.
TEST(DataDescriptorStoredText, NamesAndCommentsReadAsTheirUtf8)
{
    // The ASCII texts have 1, 8, 9 and 16 bytes among other lengths, on and next to the eight-byte
    // steps. In "seven+ü" the two bytes of the last letter are bytes 7 and 8, so they end the
    // first group; in "eight+ü!" one more byte follows. The text with a nul needs its length of
    // 10, or it would end after three characters.
    const std::vector<std::string> texts{"a",
                                         "Dataset 7",
                                         "exactly8",
                                         "nine char",
                                         "sixteen bytes ok",
                                         "Müller",
                                         "seven+ü",
                                         "eight+ü!",
                                         "ü at the start of a long name",
                                         "a long name that ends in ✓",
                                         "日本語",
                                         std::string("nul\0inside", 10),
                                         "tab\tand\nline"};
    TestProject project(QStringLiteral("/projects/p1"));
    DataDescriptor &record = project.addRecord("r1");
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // The record writes a complete valid block first, so only the two texts differ from what
        // it would store.
        Properties block("descriptor");
        record.configuration(&block);
        block.setParam("name", text);
        block.setParam("comments", text);
        const auto read = DataDescriptor::load(project, block, {});
        // The length is passed along so that a nul inside the text does not cut the expected value
        // short.
        const QString expected = QString::fromUtf8(text.data(), int(text.size()));
        EXPECT_EQ(read->name(), expected);
        EXPECT_EQ(read->comments(), expected);
    }
}

// A stored original data path as the record reads it back, for project folders of every shape:
// a relative path is joined to the folder and cleaned as QDir::cleanPath() cleans it (whether the
// reader takes its quick way or not), an absolute path or a location stays as it was stored.
TEST(DataDescriptorStoredPath, RelativePathsAreJoinedToTheProjectFolderAndCleaned)
{
    // The folders include the root, a trailing slash, parts that need cleaning themselves and
    // letters outside ASCII. For example, "/a//b/../c" must act like "/a/c".
    const std::vector<QString> folders{
        QStringLiteral("/projects/p1"),     QStringLiteral("/p"),     QStringLiteral("/"),
        QStringLiteral("/projects/p1/"),    QStringLiteral("/a/./b"), QStringLiteral("/a//b/../c"),
        QStringLiteral("/données/projet ✓")};
    // Names such as "..." and "..a/b.." contain dots but are ordinary names; only parts that are
    // exactly "." or ".." have a meaning. Some entries climb above the project folder or, from a
    // short folder, above the root.
    const std::vector<std::string> relative{"a.nii",
                                            "data/a.nii",
                                            "./data//a.nii/",
                                            "../up/c.nii",
                                            "data/../d.nii",
                                            "..",
                                            "../..",
                                            "../../../../../../e.nii",
                                            ".",
                                            "./",
                                            "a/./b/../../c",
                                            "..a/b..",
                                            "...",
                                            "images/ß ✓.nii",
                                            "a\\b.nii",
                                            " spaced /x"};
    for (const QString &folder : folders) {
        TestProject project(folder);
        DataDescriptor &record = project.addRecord("r1");
        for (const std::string &stored : relative) {
            SCOPED_TRACE(folder.toStdString() + " + " + stored);
            Properties block("descriptor");
            record.configuration(&block);
            block.setParam("originalDataPath", stored);
            const auto read = DataDescriptor::load(project, block, {});
            // The expected value comes from Qt itself, so any shortcut in the reader has to agree
            // with QDir::cleanPath() for each combination of folder and path.
            EXPECT_EQ(read->originalDataPath(),
                      QDir::cleanPath(folder + "/" + QString::fromStdString(stored)));
        }
        // None of these is joined or cleaned, not even where it contains ".." or a double slash. A
        // path with a drive letter counts as absolute on every platform the test runs on.
        for (const std::string stored : {"/abs//x/../y.nii", "/", "https://host/a/../b.nii",
                                         "file:///scans/ct?series=1.2", "C:/data/a.nii"}) {
            SCOPED_TRACE(folder.toStdString() + " + " + stored);
            Properties block("descriptor");
            record.configuration(&block);
            block.setParam("originalDataPath", stored);
            EXPECT_EQ(DataDescriptor::load(project, block, {})->originalDataPath(),
                      QString::fromStdString(stored));
        }
    }
    // What the join gives where the folder is an ordinary one, spelt out.
    TestProject project(QStringLiteral("/projects/p1"));
    DataDescriptor &record = project.addRecord("r1");
    Properties block("descriptor");
    record.configuration(&block);
    // Joined this is "/projects/p1/../scans/./ct//a.nii/". The ".." removes "p1", and the single
    // dot, the double slash and the trailing slash go.
    block.setParam("originalDataPath", std::string("../scans/./ct//a.nii/"));
    EXPECT_EQ(DataDescriptor::load(project, block, {})->originalDataPath(),
              QStringLiteral("/projects/scans/ct/a.nii"));
}

// A valid block with one change applied, and the exact message the reader gives for it.
struct ReadErrorCase
{
    const char *name;
    // Receives a block that would load without error, so the message can be put down to this one
    // change.
    std::function<void(Properties &)> breakBlock;
    const char *message;
};

// Takes over the project fixture, so each case starts with a fresh project and folder.
class DataDescriptorReadError : public DataDescriptorTest,
                                public ::testing::WithParamInterface<ReadErrorCase>
{
};

TEST_P(DataDescriptorReadError, RefusesTheBlockWithItsMessage)
{
    // Four frames give the frame-range cases a known limit.
    DataDescriptor &valid = project.addRecord("valid", metadata(8, 8, 1, 4, 1));
    Properties broken = block(valid);
    GetParam().breakBlock(broken);
    try {
        DataDescriptor::load(project, broken, {});
        FAIL() << "no error";
    } catch (const std::runtime_error &error) {
        // The whole text is compared, so rewording a message in the reader means changing the
        // table below too.
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// Takes a std::string, so that a value with a nul inside can be passed with its full length.
void set(Properties &p, const char *key, const std::string &value)
{
    p.setParam(key, value);
}

// An identifier must be present, not empty, not a dot name, and free of slashes, backslashes and
// nul characters, since it becomes part of file names. Frame 5 lies beyond the four frames of the
// valid record. The image count 2147483647 is the largest 32-bit signed number and is refused with
// a message that names the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDescriptorReadError,
    ::testing::Values(
        ReadErrorCase{"no_identifier", [](Properties &p) { p.removeParam("identifier"); },
                      "Missing descriptor identifier"},
        ReadErrorCase{"empty_identifier", [](Properties &p) { set(p, "identifier", ""); },
                      "Descriptor identifier is empty"},
        ReadErrorCase{"parent_folder_identifier",
                      [](Properties &p) { set(p, "identifier", "../.."); }, "Invalid identifier"},
        ReadErrorCase{"dot_identifier", [](Properties &p) { set(p, "identifier", "."); },
                      "Invalid identifier"},
        ReadErrorCase{"slash_identifier", [](Properties &p) { set(p, "identifier", "a/b"); },
                      "Invalid identifier"},
        ReadErrorCase{"backslash_identifier", [](Properties &p) { set(p, "identifier", "a\\b"); },
                      "Invalid identifier"},
        ReadErrorCase{"nul_identifier",
                      [](Properties &p) { set(p, "identifier", std::string("a\0b", 3)); },
                      "Invalid identifier"},
        ReadErrorCase{"no_name", [](Properties &p) { p.removeParam("name"); },
                      "Missing descriptor name"},
        ReadErrorCase{"no_data_path", [](Properties &p) { p.removeParam("originalDataPath"); },
                      "Missing descriptor data path"},
        ReadErrorCase{"no_data_source",
                      [](Properties &p) { p.removeSubProperties(p.subProperties("dataSource")); },
                      "Missing data source"},
        ReadErrorCase{"no_tags",
                      [](Properties &p) { p.removeSubProperties(p.subProperties("tags")); },
                      "Missing descriptor tags"},
        ReadErrorCase{"no_timestamps", [](Properties &p) { p.removeParam("dataFileTimestamps"); },
                      "Missing data timestamps"},
        ReadErrorCase{"frame_beyond_images",
                      [](Properties &p) { set(p, "consideredAnnotatedIfEmpty", "5"); },
                      "Range number higher than expected"},
        ReadErrorCase{"more_images_than_any_image_set",
                      [](Properties &p) { p.setParam("images", 2147483647); },
                      "The record valid claims 2147483647 images, more than any image set holds"},
        ReadErrorCase{"frames_with_negative_image_count",
                      [](Properties &p) {
                          // With a negative count no frame is valid, so even frame 0 is out of
                          // range.
                          p.setParam("images", -3);
                          set(p, "consideredAnnotatedIfEmpty", "0");
                      },
                      "Range number higher than expected"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataDescriptorTest, ServerStyleIdentifiersLoad)
{
    // Digits alone, twelve mixed characters as create() generates them, and a name with blanks. A
    // dot inside a longer name is allowed, unlike the bare dot names refused above.
    for (const char *id : {"17", "aB3dE6gH9jK2", "name with blanks.v2"}) {
        SCOPED_TRACE(id);
        Properties b = block(project.addRecord("x"));
        b.setParam("identifier", std::string(id));
        EXPECT_EQ(DataDescriptor::load(project, b, {})->identifier(), QString::fromLatin1(id));
    }
}

TEST_F(DataDescriptorTest, OptionalPartsOfABlockAreReadLeniently)
{
    DataDescriptor &a = project.addRecord("a", metadata(8, 8, 1, 4, 1));
    a.addRelatedData({QStringLiteral("b"), std::nullopt});
    Properties b = block(a);
    b.setParam("window3d", 5.0);  // a 2D dataset ignores 3D windowing
    // One number for three layers: it goes to the first label layer, and the second label layer
    // and the annotation layer read as 0.
    b.setParam("dataFileTimestamps", std::vector<uint64_t>{4});
    b.removeParam("consideredAnnotatedIfEmpty");
    // A preset without a level is dropped on reading, which is why the preset list is expected to
    // be empty.
    Properties *halfPreset = b.addSubProperties("windowingPresets");
    halfPreset->setParam("name", std::string("no level"));
    halfPreset->setParam("window", 1.0);
    Properties *related = b.subProperties("relatedData");
    // The block now claims three links but holds only entries "0" and "2", and selects number 2.
    related->setParam("size", 3);
    related->setParam("selectedRelatedData", 2);
    related->addSubProperties("2")->setParam("ID", std::string("c"));

    const auto read = DataDescriptor::load(project, b, {});
    EXPECT_EQ(read->viewerMetadata().window3d, 0.0);
    EXPECT_TRUE(read->viewerMetadata().windowingPresets.empty());
    EXPECT_EQ(read->pixelwise(0)->fileTimestamp(), 4u);
    EXPECT_EQ(read->pixelwise(1)->fileTimestamp(), 0u);
    EXPECT_EQ(read->geometricAnnotations(0)->fileTimestamp(), 0u);
    EXPECT_TRUE(read->consideredAnnotatedIfEmpty().empty());  // the fresh record has no frames
    EXPECT_FALSE(read->isConsideredAnnotated());
    // Entry "1" is missing: reading stops after "0" and the selection is not applied.
    ASSERT_EQ(read->relatedData().size(), 1u);
    EXPECT_EQ(read->relatedData()[0].ID, QStringLiteral("b"));
    EXPECT_EQ(read->selectedRelatedDataIndex(), -1);

    // The pointer still refers to the inside of b, so the second load sees this entry.
    related->addSubProperties("1");  // no "ID": skipped, the next entry is still read
    const auto again = DataDescriptor::load(project, b, {});
    // The skipped entry leaves no gap: "b" is at 0 and "c" at 1. The stored selection 2 therefore
    // exceeds the last index and becomes 1.
    ASSERT_EQ(again->relatedData().size(), 2u);
    EXPECT_EQ(again->relatedData()[1].ID, QStringLiteral("c"));
    EXPECT_EQ(again->selectedRelatedDataIndex(), 1);  // limited to the last entry
}

TEST_F(DataDescriptorTest, ActiveLayerQueriesFollowTheProject)
{
    DataDescriptor &d = project.addRecord("d");
    // Nothing is active yet, so there is no current label record to return and hasData() has no
    // layer to ask.
    EXPECT_EQ(d.pixelwise(), nullptr);
    EXPECT_FALSE(d.hasData());
    project.annotationLayers.setActive(0);
    d.geometricAnnotations(0)->setHasData(true);
    EXPECT_TRUE(d.hasData());  // no active label-map layer: the annotation layer answers
    project.labelLayers.setActive(1);
    EXPECT_EQ(d.pixelwise(), d.pixelwise(1));
    // With both kinds of layer active, the data of the annotation layer is still enough for a
    // positive answer.
    EXPECT_TRUE(d.hasData());
    // The file path is made of the project folder, "labels", the layer id and the record
    // identifier.
    EXPECT_EQ(d.pixelwise(1)->dataPath(),
              project.projectPath() + QStringLiteral("/labels/L2/d.qvf"));
    EXPECT_FALSE(d.isWindowingInitialized());
    ViewerMetadata viewer = d.viewerMetadata();
    // One value other than zero is enough to count as initialised, even a 3D level without a
    // window.
    viewer.level3d = 1.0;
    DataDescriptor::WriteBack(d).setViewerMetadata(viewer);
    EXPECT_TRUE(d.isWindowingInitialized());
}

// A loaded image: `frames` CT frames of 6 x 4 x `slices` pixels, loaded by the NIfTI loader
// from a folder path with a trailing slash, with the display options that are asked for.
struct ImageCase
{
    // The slice count decides whether the 3D options matter at all; the two flags say which
    // display options the image carries, and the expected value lists 2D window and level, then 3D
    // window and level.
    const char *name;
    int slices;
    bool with2d;
    bool with3d;
    ViewerMetadata expected;
};

class DataDescriptorFromImage : public DataDescriptorTest,
                                public ::testing::WithParamInterface<ImageCase>
{
protected:
    // The image is built in memory; its source component only claims a path and a loader, so no
    // file is read. Each frame is an image of its own, which makes the image count 3 whatever the
    // slice count.
    static std::unique_ptr<SharedImageSet> loadedImage(const ImageCase &c)
    {
        auto image = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < 3; ++frame) {
            auto frameImage = std::make_shared<SharedImage>(
                TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 6, 4, c.slices)));
            frameImage->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0), true);
            image->add(frameImage);
        }
        image->setModality(Data::Modality::CT);
        // The trailing slash and the image index 2 are there to be found again in the record's
        // data source and original path.
        DataSourceComponent::DataSourceInfo source;
        source.filename = "/scans/ct/";
        source.ioAlgorithmName = "IO.NiftiIo";
        source.imageIndex = 2;
        image->components().add(std::make_unique<DataSourceComponent>())->addSource(source);
        // Display options are added only on request, so that the cases can show what happens
        // without them.
        if (c.with2d) {
            auto *options = image->components().add(std::make_unique<DisplayOptions2d>());
            options->setWindow(300.0);
            options->setLevel(50.0);
        }
        if (c.with3d) {
            auto *options = image->components().add(std::make_unique<DisplayOptions3d>());
            options->setWindow(800.0);
            options->setLevel(80.0);
        }
        return image;
    }
};

TEST_P(DataDescriptorFromImage, TakesMetadataSourceAndWindowingFromTheImage)
{
    const ImageCase &c = GetParam();
    const std::unique_ptr<SharedImageSet> image = loadedImage(c);
    // Counted before the record is made, so that display options created on the image as a side
    // effect would be noticed at the end.
    const std::size_t components = image->components().size();
    const std::optional<DataSource> source = DataSource::fromImage(*image, false);
    ASSERT_TRUE(source);

    const auto record = DataDescriptor::create(project, QStringLiteral("Chest"), *image, *source);

    EXPECT_EQ(record->name(), QStringLiteral("Chest"));
    // No identifier is passed in, so create() makes one, with twelve characters.
    EXPECT_EQ(record->identifier().size(), 12);
    EXPECT_EQ(record->imageMetadata(), imageMetadataFromImageSet(*image));
    EXPECT_EQ(record->imageMetadata().slices, c.slices);
    EXPECT_EQ(record->imageMetadata().images, 3);
    // One entry for each of the three frames, none of them marked.
    EXPECT_EQ(record->consideredAnnotatedIfEmpty(), std::vector<bool>(3, false));
    // The data source drops the trailing slash of the folder, while the original path below keeps
    // it as the loader gave it.
    EXPECT_EQ(record->dataSource().path, "/scans/ct");
    EXPECT_EQ(record->dataSource().loader, "IO.NiftiIo");
    EXPECT_EQ(record->dataSource().imageIndex, 2u);
    EXPECT_EQ(record->originalDataPath(), QStringLiteral("/scans/ct/"));
    // A record that was just made has not been edited, so both times are the same.
    EXPECT_EQ(record->importTime(), record->latestEditTime());
    EXPECT_EQ(record->viewerMetadata(), c.expected);
    // One entry for each of the fixture's two label layers, although no layer holds data yet.
    EXPECT_EQ(record->pixelwiseRecords().size(), 2u);
    EXPECT_EQ(image->components().size(), components);  // the image is only read
}

// A 3D window needs both more than one slice and 3D options on the image. The flat image ignores
// the options it has, and the volume with only 2D options keeps zeros and does not borrow 300 and
// 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDescriptorFromImage,
    ::testing::Values(
        ImageCase{"volume_takes_both_windows", 5, true, true, {300.0, 50.0, 800.0, 80.0, {}}},
        ImageCase{"flat_image_ignores_3d_options", 1, true, true, {300.0, 50.0, 0.0, 0.0, {}}},
        ImageCase{"volume_without_options_keeps_zero", 5, false, false, {0.0, 0.0, 0.0, 0.0, {}}},
        ImageCase{"volume_with_only_2d_options", 5, true, false, {300.0, 50.0, 0.0, 0.0, {}}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

TEST(DataDescriptorPaths, AbsoluteDataSourcePathOfEveryBranch)
{
    struct Case
    {
        const char *name;
        bool remote;
        std::string path;
        std::optional<int32_t> externalId;
        std::string expected;
    };
    // An empty path means that the project owns the file: a local one gives data/rec.qvf in its
    // folder, a server its download address for the record. "images/../scans/c t.nii" is joined to
    // /projects/p1, loses "images/.." and has its blank written as %20. A web address passes
    // through with its query, and an unknown storage id gives an empty result.
    const Case cases[] = {
        {"owned local copy", false, "", {}, "file:///projects/p1/data/rec.qvf"},
        {"relative to the folder",
         false,
         "images/../scans/c t.nii",
         {},
         "file:///projects/p1/scans/c%20t.nii"},
        {"absolute file", false, "/data/ct.nii", {}, "file:///data/ct.nii"},
        {"web address kept", false, "https://host/img.nii?x=1", {}, "https://host/img.nii?x=1"},
        {"owned by the server",
         true,
         "",
         {},
         "https://server/api/v1/projects/4/datasets/rec/download"},
        // External storages come with the server project's settings: none is known here.
        {"unknown external storage", true, "studies/1", 3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TestProject project(c.remote ? QStringLiteral("https://server/api/v1/projects/4")
                                              : QStringLiteral("/projects/p1"));
        project.remote = c.remote;
        DataDescriptor &record = project.addRecord("rec");
        // Starts from the record's present source, so that only the path and the storage id differ
        // between the cases.
        DataSource source = record.dataSource();
        source.path = c.path;
        source.externalId = c.externalId;
        DataDescriptorIntake::setDataSource(record, source);
        EXPECT_EQ(record.absoluteDataSourcePath().string(), c.expected);
    }
}
