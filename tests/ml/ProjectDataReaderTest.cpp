/*
 * Exercises VindraProjectDataReader, which opens a project and delivers its datasets one by one as
 * items of named fields. The tests build a configuration with the chained Config helper, hand its
 * Properties to the reader and compare the selected dataset names, the fields of the items or the
 * text of the exception. Except for the server test, they work on a project written to disk once
 * for the whole suite and shared read-only, so a test that changes files first takes its own copy.
 * The selection can be read without fetching items, while next() moves through it until it returns
 * an empty result and reset() starts it again.
 */
#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "ml/VindraProjectDataReader.h"
#include "network/NetworkTestSupport.h"
#include "project/Project.h"
#include "support/SampleServerProject.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace Quarvex;
using ML::VindraProjectDataReader;

namespace {

// The fixture (tests/export/ExportFixture.h): label layers Organs (Liver 1, Lesion 2) and Vessels
// (Vessel 1), annotation layer Marks (Tip landmark, Box, Ruler), tags Reviewed (bool), Quality
// (good, poor) and Score (float). ct1..ct4 have Organs (a ball of Liver, a row of Lesion), ct1
// and ct2 also Vessels; ct5 has nothing; xray has two Tip landmarks and two boxes.

using Entries = std::vector<std::pair<std::string, std::string>>;

/// A configuration: the path, then sections "layers" and "tags" with entries of name/value
/// pairs, and a flat "filter".
struct Config
{
    Properties p{"reader"};

    explicit Config(const std::string &path) { p.setParam("path", path); }
    // Like the other setters, returns the object itself so that calls chain. A chain begun on a
    // temporary ends in `.p`, which lives only until the end of that full expression, so the
    // reader has to be built or configured within the same statement.
    Config &param(const std::string &key, const std::string &value)
    {
        p.setParam(key, value);
        return *this;
    }
    Config &entry(const char *section, const std::string &name, const Entries &values = {})
    {
        // The section is shared by all calls that name it, while the entry is added anew by each
        // call. An entry without values is still added: naming a layer or tag selects it, and
        // leaving out the values asks for the default mapping.
        Properties *entry = p.getOrAddSubProperties(section)->addSubProperties(name);
        for (const auto &[key, value] : values)
            entry->setParam(key, value);
        return *this;
    }
    Config &layer(const std::string &name, const Entries &values = {})
    {
        return entry("layers", name, values);
    }
    Config &tag(const std::string &name, const Entries &values = {})
    {
        return entry("tags", name, values);
    }
    Config &filter(const std::string &key, const std::string &value)
    {
        // Filter keys sit directly on the section, not in one sub-entry per tag as with layers and
        // tags. Tag names and options such as the match mode therefore share one level.
        p.getOrAddSubProperties("filter")->setParam(key, value);
        return *this;
    }
};

// Runs the action and returns the text of the std::exception it throws. An action that does not
// throw gives a fixed text instead of an empty one, so a missing failure shows up as a readable
// mismatch. Exceptions of other types pass through to the test framework.
std::string failure(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Names of the selected datasets in the order of the selection. Each selected index points into
// the project's full descriptor list, so it is not a position within the selection. No item is
// fetched, so a later next() is not affected.
std::vector<std::string> datasetNames(VindraProjectDataReader &reader)
{
    std::vector<std::string> names;
    for (std::size_t index : reader.selectedIndices())
        names.push_back(reader.project()->descriptors()[index]->name().toStdString());
    return names;
}

// The field must exist and be an image element: otherwise the cast gives null and the dereference
// is undefined. Callers keep the item alive for as long as they use the returned reference.
const SharedImageSet &imagesOf(const ML::DataItem &item, const std::string &name)
{
    return *std::dynamic_pointer_cast<ML::ImageElement>(item.get(name))->imageSet();
}

// Shares one written project among the tests and gives each test a scratch folder of its own.
class ProjectDataReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Written once per suite because the tests only read it. A static pointer is used so that
        // the folder is created and destroyed at suite boundaries instead of at program start and
        // exit.
        s_folder = new Testing::TemporaryDirectory("qvx-reader-fixture");
        Testing::writeExportFixture(QString::fromStdString(s_folder->path()));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    /// A private copy of the fixture, for tests that change files.
    std::string copyOfFixture()
    {
        const std::string copy = scratch.file("project");
        // Without the recursive option, std::filesystem::copy would leave out the contents of
        // sub-folders. The target cannot exist yet, since the scratch folder is new for each test
        // and this is called once per test.
        std::filesystem::copy(s_folder->path(), copy, std::filesystem::copy_options::recursive);
        return copy;
    }

    static Testing::TemporaryDirectory *s_folder;
    // Initialised when the test object is constructed. GoogleTest runs SetUpTestSuite before that,
    // so the pointer is already set here.
    std::string fixture = s_folder->path();
    Testing::TemporaryDirectory scratch{"qvx-reader"};
};

Testing::TemporaryDirectory *ProjectDataReaderTest::s_folder = nullptr;

}  // namespace

// The tags are configured as Score, Quality, Reviewed but come out as Reviewed, Quality, Score:
// fields follow the order of the project, layers before tags, and the image comes last.
TEST_F(ProjectDataReaderTest, ItemsHoldMappedLayersAndTagTargetsInFieldOrder)
{
    VindraProjectDataReader reader(Config(fixture)
                                       .layer("Organs", {{"Liver", "1"}})
                                       .layer("Vessels", {{"field_name", "vessels"}})
                                       .tag("Score")
                                       .tag("Quality", {{"poor", "1"}})
                                       .tag("Reviewed")
                                       .p);
    // Only datasets that have both configured layers remain: ct3 and ct4 lack Vessels, ct5 and
    // xray lack both.
    EXPECT_EQ(datasetNames(reader), (std::vector<std::string>{"ct1", "ct2"}));
    EXPECT_EQ(reader.size(), 2u);

    const auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->names(), (std::vector<std::string>{"Organs", "vessels", "Reviewed", "Quality",
                                                        "Score", "images"}));
    // Liver keeps 1, the unnamed Lesion row becomes background; the field is a target.
    const SharedImageSet &organs = imagesOf(*first, "Organs");
    // The cast is unchecked, so it relies on label fields being stored with 8 bits per voxel.
    const auto &labels = static_cast<const TypedImage<uint8_t> &>(*organs.mem(0));
    const Eigen::Vector3i ball = Testing::ballCentre();
    EXPECT_EQ(labels.at(ball.x(), ball.y(), ball.z()), 1);
    // This voxel lies in the Lesion row, stored as 2 in the project. The configuration names Liver
    // alone, so it is delivered as 0.
    EXPECT_EQ(labels.at(0, 0, 7), 0);
    EXPECT_NE(organs.components().get<ML::TargetTag>(), nullptr);
    EXPECT_EQ(imagesOf(*first, "vessels").mem(0)->valueAt(ball.x(), ball.y(), ball.z(), 0), 1);
    EXPECT_EQ(imagesOf(*first, "images").mem(0)->descriptor().width, 32);

    // A tag arrives as a vector element whose single value sits at the origin of its first image.
    const auto tagValue = [](const ML::DataItem &item, const std::string &name) {
        return std::dynamic_pointer_cast<ML::VectorElement>(item.get(name))
            ->imageSet()
            ->mem(0)
            ->valueAt(0, 0, 0, 0);
    };
    EXPECT_EQ(tagValue(*first, "Reviewed"), 1);
    EXPECT_EQ(tagValue(*first, "Quality"), 0);  // good is not mapped
    const auto second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(tagValue(*second, "Quality"), 1);  // poor -> 1
    EXPECT_DOUBLE_EQ(tagValue(*second, "Score"), 2.25);

    // Asking twice shows that the exhausted state is stable: next() does not wrap round by itself,
    // only reset() brings the first dataset back.
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.next());
    reader.reset();
    const auto again = reader.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(imagesOf(*again, "Organs").mem(0)->valueAt(0, 0, 7, 0), 0);
}

TEST_F(ProjectDataReaderTest, AnnotationLayerGivesKeypointsOrBoxesPerFrameAndClass)
{
    // Tip alone, as class 1: two points in class 1 of the one frame, class 0 present and empty.
    VindraProjectDataReader tips(Config(fixture).layer("Marks", {{"Tip", "1"}}).p);
    EXPECT_EQ(datasetNames(tips), std::vector<std::string>{"xray"});
    const auto item = tips.next();
    ASSERT_TRUE(item);
    const auto points = std::dynamic_pointer_cast<ML::KeypointSet>(item->get("Marks"));
    ASSERT_NE(points, nullptr);
    // The points are nested as frame, class, point. The one frame has two classes because Tip was
    // mapped to 1, which leaves class 0 as an empty list.
    ASSERT_EQ(points->points().size(), 1u);
    ASSERT_EQ(points->points()[0].size(), 2u);
    EXPECT_TRUE(points->points()[0][0].empty());
    ASSERT_EQ(points->points()[0][1].size(), 2u);
    const SharedImage &xray = *imagesOf(*item, "images").get(0);
    // Landmarks are delivered in world coordinates, so the expected pixel positions go through the
    // transform of the image they belong to.
    EXPECT_TRUE(points->points()[0][1][0].isApprox(xray.pixelToWorld(Eigen::Vector3d(5, 5, 0))));
    EXPECT_TRUE(points->points()[0][1][1].isApprox(xray.pixelToWorld(Eigen::Vector3d(30, 20, 0))));

    // Box alone: both boxes with their centres and full extents.
    VindraProjectDataReader boxes(Config(fixture).layer("Marks", {{"Box", "0"}}).p);
    const auto boxItem = boxes.next();
    ASSERT_TRUE(boxItem);
    const auto set = std::dynamic_pointer_cast<ML::BoundingBoxSet>(boxItem->get("Marks"));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->boxes()[0].size(), 1u);
    ASSERT_EQ(set->boxes()[0][0].size(), 2u);
    // Opposite corners of the first box in pixels, converted before comparing. The centre is their
    // midpoint and the extent their full difference, here 7 by 9 pixels, not half of it.
    const Eigen::Vector3d low = xray.pixelToWorld(Eigen::Vector3d(2, 3, 0));
    const Eigen::Vector3d high = xray.pixelToWorld(Eigen::Vector3d(9, 12, 0));
    EXPECT_TRUE(set->boxes()[0][0][0].center.isApprox(0.5 * (low + high)));
    EXPECT_TRUE(set->boxes()[0][0][0].extent.isApprox(high - low));

    // Every type under its own index: landmarks and boxes together give no field.
    VindraProjectDataReader both(Config(fixture).layer("Marks").p);
    const auto bothItem = both.next();
    ASSERT_TRUE(bothItem);
    // Keypoints and boxes need different element types, so a layer mapped to both yields no
    // element, yet the item itself is still delivered.
    EXPECT_EQ(bothItem->get("Marks"), nullptr);
}

TEST_F(ProjectDataReaderTest, TagFilterAndShuffleChooseTheOrder)
{
    // Takes the Config by value because a chain returns a reference to a temporary; the copy is
    // what the reader is built from.
    const auto names = [&](Config config) {
        VindraProjectDataReader reader(config.p);
        return datasetNames(reader);
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(Config(fixture).layer("Organs")), (Names{"ct1", "ct2", "ct3", "ct4"}));
    // Several conditions must all hold unless the filter says otherwise. The next case needs just
    // one of them to hold, and shows that the case of the match option's key and value does not
    // matter.
    EXPECT_EQ(
        names(Config(fixture).layer("Organs").filter("Reviewed", "true").filter("Quality", "good")),
        (Names{"ct1", "ct4"}));
    EXPECT_EQ(names(Config(fixture)
                        .layer("Organs")
                        .filter("Reviewed", "false")
                        .filter("Quality", "poor")
                        .filter("MATCH", "Any")),
              (Names{"ct2", "ct3"}));
    // The text "yes" is not read as true: ct1 and ct4 are reviewed and would then be dropped by
    // the inversion. It counts as false, which matches ct3 alone, and inverting that leaves ct1,
    // ct2 and ct4.
    EXPECT_EQ(
        names(Config(fixture).layer("Organs").filter("Reviewed", "yes").filter("invert", "True")),
        (Names{"ct1", "ct2", "ct4"}));
    // An enum value no choice has puts no condition on the tag.
    EXPECT_EQ(names(Config(fixture).layer("Organs").filter("Quality", "medium")),
              (Names{"ct1", "ct2", "ct3", "ct4"}));

    // Equal engines give equal orders, pass after pass.
    VindraProjectDataReader a(Config(fixture).layer("Organs").param("shuffle", "true").p);
    VindraProjectDataReader b(Config(fixture).layer("Organs").param("shuffle", "true").p);
    // Holds before any seed is set, so two new readers start from equal engines.
    EXPECT_EQ(datasetNames(a), datasetNames(b));
    a.setRandomSeed(7);
    b.setRandomSeed(7);
    // Both readers are reset in step, because equal orders depend on both engines having been used
    // equally often.
    for (int pass = 0; pass < 3; ++pass) {
        a.reset();
        b.reset();
        EXPECT_EQ(datasetNames(a), datasetNames(b));
    }
    // Sorting removes the order and leaves the content: a shuffle neither loses nor repeats a
    // dataset.
    Names sorted = datasetNames(a);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Names{"ct1", "ct2", "ct3", "ct4"}));
}

// Each case must make the constructor throw exactly the given text. Names are matched with their
// case, as the liver and reviewed cases show, and mapped values must fit 8 bits, so 300 is
// refused. The case that selects nothing combines Organs, found in ct1 to ct4, with Marks, found
// in xray alone: no dataset has both.
TEST_F(ProjectDataReaderTest, BadConfigurationsFailWithTheirText)
{
    const std::string prefix = "VindraProjectDataReader: ";
    const struct
    {
        const char *what;
        Config config;
        std::string message;
    } cases[] = {
        {"only a filter", Config(fixture).filter("Reviewed", "true"),
         prefix
             + "No 'layers' nor 'tags' section found in configuration. At least one layer "
               "must be configured."},
        {"field name used twice",
         Config(fixture)
             .layer("Organs", {{"field_name", "x"}})
             .layer("Vessels", {{"field_name", "x"}}),
         prefix + "Field name 'x' is used by multiple layers. Field names must be unique."},
        {"field name of the image", Config(fixture).layer("Organs", {{"field_name", "images"}}),
         prefix
             + "Field name 'images' conflicts with the data field name 'images'. Choose a "
               "different field name to avoid overwriting the main image data."},
        {"unknown layer", Config(fixture).tag("Bones"),
         prefix + "Layer 'Bones' specified in configuration does not exist in the project"},
        {"label name in another case", Config(fixture).layer("Organs", {{"liver", "1"}}),
         prefix + "Pixelwise name 'liver' specified in 'Organs' does not exist in the project"},
        {"bool tag with a value", Config(fixture).tag("Reviewed", {{"yes", "1"}}),
         prefix + "Tag name 'yes' specified in 'Reviewed' does not exist in the project"},
        {"label value above 8 bits", Config(fixture).layer("Organs", {{"Liver", "300"}}),
         prefix + "Invalid value '300' for 'Liver' in 'Organs'"},
        {"label value not a number", Config(fixture).layer("Organs", {{"Liver", "abc"}}),
         prefix + "Invalid value 'abc' for 'Liver' in 'Organs'"},
        {"enum value above 8 bits", Config(fixture).tag("Quality", {{"good", "300"}}),
         prefix + "Invalid value '300' for 'good' in 'Quality'"},
        {"filter key in another case", Config(fixture).layer("Organs").filter("reviewed", "1"),
         prefix + "Cannot find tag defined in filter: reviewed"},
        {"nothing selected", Config(fixture).layer("Organs").layer("Marks"),
         prefix
             + "No datasets match the specified filter criteria or have required data files. "
               "Check your filter configuration and ensure data files exist."},
        {"server without token", Config("http://127.0.0.1:1/api/v1/projects/1").layer("Organs"),
         prefix + "Access token is required for remote projects"},
        {"no path",
         [] {
             // The constructor always sets a path, even an empty one. Replacing the properties
             // makes the parameter absent, which is a different error, and has to happen before
             // the layer is added or the layer would be lost.
             Config c("");
             c.p = Properties("reader");
             c.layer("Organs");
             return c;
         }(),
         "Missing required parameter: path"},
    };
    for (const auto &c : cases) {
        // Adds the name of the case to a failure, since the assertion line is the same for all of
        // them.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure([&] { VindraProjectDataReader reader(c.config.p); }), c.message);
    }
    // The factory logs the failure and hands out no reader.
    EXPECT_EQ(ML::DataReaderFactory::get().create("vindra_project", cases[3].config.p), nullptr);
}

TEST_F(ProjectDataReaderTest, FactoryAndPathFormsOpenTheSameProject)
{
    // The project may be given by its XML file or by the folder that holds it; the second reader
    // below uses the folder.
    const std::string file = fixture + "/project.xml";
    auto reader = ML::DataReaderFactory::get().create(VindraProjectDataReader::kTypeName,
                                                      Config(file).layer("Vessels").p);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->size(), 2u);
    VindraProjectDataReader byFolder(fixture, false, false);
    // Without layers every dataset is delivered, with its image alone.
    EXPECT_EQ(byFolder.size(), 6u);
    const auto item = byFolder.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->names(), std::vector<std::string>{"images"});
}

TEST_F(ProjectDataReaderTest, ConfiguringAgainAddsToAndOverwritesTheEntries)
{
    VindraProjectDataReader reader(Config(fixture).layer("Organs").p);
    EXPECT_EQ(datasetNames(reader), (std::vector<std::string>{"ct1", "ct2", "ct3", "ct4"}));
    // A second configuration names Vessels only: Organs stays configured, so only the datasets
    // with both layers are delivered, with both fields.
    reader.configure(&Config(fixture).layer("Vessels").p);
    EXPECT_EQ(datasetNames(reader), (std::vector<std::string>{"ct1", "ct2"}));
    auto item = reader.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->names(), (std::vector<std::string>{"Organs", "Vessels", "images"}));
    // Naming Organs again overwrites its entry: its field takes the new name.
    reader.configure(&Config(fixture).layer("Organs", {{"field_name", "organs"}}).p);
    item = reader.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->names(), (std::vector<std::string>{"organs", "Vessels", "images"}));
}

TEST_F(ProjectDataReaderTest, ConfigurationNeverHoldsTheAccessToken)
{
    VindraProjectDataReader reader(Config(fixture).layer("Organs").param("access_token", "t").p);
    EXPECT_EQ(reader.accessToken.value(), "t");
    Properties written("reader");
    reader.configuration(&written);
    // Starts with a text the reader would not write, so the comparison proves that the key is
    // present and was read, and that its value is blank.
    std::string token = "unset";
    ASSERT_TRUE(written.param("access_token", token));
    EXPECT_EQ(token, "");
    std::string path;
    EXPECT_TRUE(written.param("path", path));
    EXPECT_EQ(path, fixture);
    // The layer entries are not written back either, so the written properties alone do not
    // rebuild this reader.
    EXPECT_EQ(written.subProperties("layers"), nullptr);
}

TEST_F(ProjectDataReaderTest, UnreadableLabelFileFailsItsItemAndAMissingOneGivesZeros)
{
    const std::string copy = copyOfFixture();
    VindraProjectDataReader reader(Config(copy).layer("Organs").p);
    ASSERT_EQ(datasetNames(reader), (std::vector<std::string>{"ct1", "ct2", "ct3", "ct4"}));
    const auto &descriptors = reader.project()->descriptors();
    // The first selected dataset is ct1 and the second ct2; pixelwise layer 0 is Organs in both.
    const std::string corrupt
        = descriptors[reader.selectedIndices()[0]]->pixelwise(0)->dataPath().toStdString();
    const std::string missing
        = descriptors[reader.selectedIndices()[1]]->pixelwise(0)->dataPath().toStdString();
    // The files are changed only after the reader has made its selection, so both datasets stay in
    // it and the damage shows when their items are fetched.
    Testing::writeFileBytes(corrupt, "not a label map");
    std::filesystem::remove(missing);

    // The position moves on even though next() throws. This call fails on ct1, and the following
    // one delivers ct2 instead of failing on ct1 again.
    EXPECT_EQ(failure([&] { reader.next(); }),
              "VindraProjectDataReader: Could not load file from " + corrupt);
    const auto zeros = reader.next();  // the failed dataset is skipped
    ASSERT_TRUE(zeros);
    const SharedImageSet &labels = imagesOf(*zeros, "Organs");
    // The substitute has the width of the dataset's image, 32, so code that expects matching sizes
    // keeps working.
    EXPECT_EQ(labels.mem(0)->descriptor().width, 32);
    EXPECT_EQ(labels.mem(0)->valueAt(16, 12, 4, 0), 0);
    // The missing tag sets this field apart from labels that were loaded, which carry it: zeros
    // made up for a missing file are not marked as a target.
    EXPECT_EQ(labels.components().get<ML::TargetTag>(), nullptr);
}

TEST_F(ProjectDataReaderTest, ServerProjectOpensWithItsToken)
{
    Network::Testing::initCurlOnce();
    // The network manager must be running before a reader opens a project by address, and is shut
    // down again at the end of the test.
    Network::initManager();
    Testing::FakeAnnotationServer server;
    const int id = Testing::addSampleServerProject(server, 3);
    server.requireToken("secret");
    const std::string address = server.projectUrl(id);

    VindraProjectDataReader reader(
        Config(address).tag("Reviewed").param("access_token", "secret").p);
    EXPECT_EQ(reader.size(), 3u);
    EXPECT_EQ(datasetNames(reader),
              (std::vector<std::string>{"Chest CT 1", "Chest CT 2", "Chest CT 3"}));
    // Compares only against the text for no failure, so any exception satisfies it; the wording of
    // the refusal is not fixed here.
    EXPECT_NE(failure([&] {
                  VindraProjectDataReader refused(
                      Config(address).tag("Reviewed").param("access_token", "wrong").p);
              }),
              "(no error)");
    Network::deinitManager();
}

TEST_F(ProjectDataReaderTest, OlderProjectIsRefusedOrUpgradedInMemory)
{
    const std::string copy = copyOfFixture();
    const std::string file = copy + "/project.xml";
    auto root = PropertiesIO::loadFromXML(file);
    ASSERT_TRUE(root);
    // Rewrites the version in the private copy to one the reader treats as outdated. Both readers
    // below open this same file and differ only in the upgrade parameter.
    root->setParam("version", 22);
    ASSERT_TRUE(PropertiesIO::saveToXML(*root, file));

    EXPECT_EQ(failure([&] { VindraProjectDataReader reader(Config(copy).layer("Organs").p); }),
              "VindraProjectDataReader: Could not load project from " + copy
                  + " due to outdated project version. Consider setting "
                    "internally_update_project=true to upgrade the project. Note: For some "
                    "versions, this may result in orphaned changes to the project that persist "
                    "in the project location.");
    VindraProjectDataReader upgraded(
        Config(copy).layer("Organs").param("internally_update_project", "true").p);
    EXPECT_EQ(upgraded.size(), 4u);
    ASSERT_TRUE(upgraded.next());
}

TEST_F(ProjectDataReaderTest, VerboseReaderLogsHowEachEntryIsMapped)
{
    // Must exist before the reader, because the mapping is logged while the reader is constructed.
    // The level is given explicitly so that informational messages are captured.
    Testing::LogCapture log(Log::Info);
    VindraProjectDataReader reader(Config(fixture)
                                       .param("verbose", "true")
                                       .layer("Organs", {{"Liver", "2"}})
                                       .tag("Quality")
                                       .tag("Score")
                                       .p);
    const auto logged = [&](const std::string &text) {
        return log.contains(Log::Info, "VindraProjectDataReader", text);
    };
    EXPECT_TRUE(logged("Layer mapping summary:"));
    EXPECT_TRUE(logged("  Pixelwise layer 'Organs' -> field 'Organs' with 3 label types:"));
    EXPECT_TRUE(logged("    'Liver' -> 2"));
    // A label left out of the configuration is reported together with the background value it
    // receives. Quality names no values at all, so it takes the default mapping, where each choice
    // keeps its own index.
    EXPECT_TRUE(logged("    'Lesion' -> 0 (background, not specified)"));
    EXPECT_TRUE(
        logged("    Using default mapping (all enum values included with original indices)"));
    EXPECT_TRUE(logged("    Floating-point value"));
    EXPECT_TRUE(logged("Main image data will be stored as field 'images'"));
}
