/*
 * Checks how a DataSource converts between its forms: a property block stored as XML, JSON from a
 * server, and the source entries attached to an image. Block tests drive configuration() and
 * configure(), some through a real temporary file, while JSON and image tests call the static
 * factories and compare fields or whole objects. The table-driven tests label each row with
 * SCOPED_TRACE, so a failure names its case. Tests share no state and can run in any order.
 */
#include "dataset/DataSource.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace Quarvex;

namespace {

// Writes the source as the "dataSource" block of a project-like file and reads it back.
DataSource roundTripThroughFile(const DataSource &source, DataSource target)
{
    Testing::TemporaryDirectory dir;
    Properties root("project");
    source.configuration(*root.addSubProperties("dataSource"));
    const std::string file = dir.file("project.xml");
    // EXPECT is used because ASSERT macros return without a value and so cannot appear in a
    // function that returns a DataSource. Execution therefore continues after a failure, and the
    // load result has to be checked before it is dereferenced.
    EXPECT_TRUE(PropertiesIO::saveToXML(root, file));
    auto loaded = PropertiesIO::loadFromXML(file);
    EXPECT_TRUE(loaded);
    // If the file or the block could not be read, the target comes back exactly as passed in.
    if (loaded && loaded->subProperties("dataSource"))
        target.configure(*loaded->subProperties("dataSource"));
    return target;
}

QJsonObject json(const char *text)
{
    // Text that does not parse, or is not an object, gives an empty object, so a typo in a test
    // literal shows up as missing keys and not as a parse error.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

}  // namespace

TEST(DataSource, BlockRoundTripsThroughXmlFile)
{
    DataSource source;
    source.externalId = 3;
    // The space and the non-ASCII letter exercise the text encoding in the file.
    source.path = "studies/ä 1.dcm";
    source.loader = "DICOM.DicomIOAlgorithmFolder";
    source.options.setParam("recursive", true);
    source.imageIndex = 2;
    // The largest value reveals any detour through a narrower type: it does not fit a signed
    // 64-bit integer, and a double would round it.
    source.hash = std::numeric_limits<uint64_t>::max();

    const DataSource reread = roundTripThroughFile(source, DataSource());
    EXPECT_EQ(reread, source);
    EXPECT_TRUE(reread.options.param<bool>("recursive", false));
}

TEST(DataSource, AbsentExternalIdAndHashAreNotWrittenAndReadAsNone)
{
    const DataSource owned = DataSource::ownedFileSource();
    Properties block;
    owned.configuration(block);
    // None is expressed by leaving the key out, not by a marker value.
    EXPECT_FALSE(block.hasParam("externalId"));
    EXPECT_FALSE(block.hasParam("hash"));

    // The target starts with both values set, so configure() must clear them when the keys are
    // absent. A fresh target would pass even if missing keys were ignored.
    DataSource stale;
    stale.externalId = 4;
    stale.hash = 99;
    const DataSource reread = roundTripThroughFile(owned, stale);
    EXPECT_EQ(reread, owned);
    EXPECT_EQ(reread.loader, "IO.QuarvexFileIo");
}

TEST(DataSource, ConfigureRequiresPathAndLoader)
{
    struct Case
    {
        const char *name;
        bool hasPath;
        bool hasLoader;
        const char *error;  // null: valid
    };
    // Presence is what counts, not content: an empty path is accepted, a missing one is not. With
    // both missing, the path error wins, which fixes the order of the checks.
    const Case cases[] = {
        {"missing_path_with_loader", false, true, "Missing data source path"},
        {"missing_loader", true, false, "Missing data source loader"},
        {"missing_both_reports_path", false, false, "Missing data source path"},
        {"empty_path_is_valid", true, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Properties block;
        if (c.hasPath)
            block.setParam("path", std::string());
        if (c.hasLoader)
            block.setParam("loader", std::string("IO.NiftiIo"));
        DataSource source;
        source.options.setParam("kept", 1);
        if (!c.error) {
            EXPECT_NO_THROW(source.configure(block));
            // Options are left as they were when the block has none.
            EXPECT_TRUE(source.options.hasParam("kept"));
            continue;
        }
        // Caught by hand so that the message can be compared as well as the type.
        try {
            source.configure(block);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(DataSource, FromServerJson)
{
    struct Case
    {
        const char *name;
        const char *json;
        std::optional<int32_t> externalId;
        std::string path;
        uint64_t imageIndex;
        std::optional<uint64_t> hash;
    };
    // A path survives only beside a storage id that is a whole, non-negative number; 0 counts as
    // valid, while 2.5, "2" and -1 read as none. A hash must be text: "12x" yields its leading 12,
    // but one above the 64-bit maximum yields none. Bad fields fall back to defaults and never
    // make the conversion fail.
    const Case cases[] = {
        {"no_storage_drops_path", R"({"path":"a.nii","loader":"IO.NiftiIo"})", {}, "", 0, {}},
        {"storage_keeps_path",
         R"({"external_storage_id":3,"path":"studies/1.dcm"})",
         3,
         "studies/1.dcm",
         0,
         {}},
        {"fractional_storage_is_missing",
         R"({"external_storage_id":2.5,"path":"p"})",
         {},
         "",
         0,
         {}},
        {"string_storage_is_missing", R"({"external_storage_id":"2","path":"p"})", {}, "", 0, {}},
        {"negative_storage_is_missing", R"({"external_storage_id":-1,"path":"p"})", {}, "", 0, {}},
        {"non_string_path_is_empty", R"({"external_storage_id":0,"path":7})", 0, "", 0, {}},
        {"max_hash",
         R"({"hash":"18446744073709551615"})",
         {},
         "",
         0,
         std::numeric_limits<uint64_t>::max()},
        {"hash_out_of_range", R"({"hash":"18446744073709551616"})", {}, "", 0, {}},
        {"hash_of_letters", R"({"hash":"abc"})", {}, "", 0, {}},
        {"empty_hash", R"({"hash":""})", {}, "", 0, {}},
        {"hash_trailing_text", R"({"hash":"12x"})", {}, "", 0, 12},
        {"hash_as_number_is_not_text", R"({"hash":12})", {}, "", 0, {}},
        {"image_index_number", R"({"image_index":2})", {}, "", 2, {}},
        {"image_index_string", R"({"image_index":"2"})", {}, "", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = DataSource::fromJson(json(c.json));
        // Fatal, because the lines below dereference the result; the remaining rows are then not
        // run.
        ASSERT_TRUE(source);
        EXPECT_EQ(source->externalId, c.externalId);
        EXPECT_EQ(source->path, c.path);
        EXPECT_EQ(source->imageIndex, c.imageIndex);
        EXPECT_EQ(source->hash, c.hash);
    }
}

TEST(DataSource, FromServerJsonConvertsLoaderOptionsAndOwnership)
{
    const char *text = R"({"loader": "DICOM.DicomIOAlgorithmFolder",
                           "loader_options": {"recursive": true, "depth": 3}})";
    const auto source = DataSource::fromJson(json(text));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->loader, "DICOM.DicomIOAlgorithmFolder");
    // The fallback differs from the expected value, so a lost option cannot pass unnoticed.
    EXPECT_TRUE(source->options.param<bool>("recursive", false));
    EXPECT_EQ(source->options.param<int>("depth", 0), 3);
    EXPECT_TRUE(source->isOwnedByProject(true));

    const auto external = DataSource::fromJson(json(R"({"external_storage_id":1,"path":"x"})"));
    ASSERT_TRUE(external);
    // An external storage id rules out project ownership whichever argument is given.
    EXPECT_FALSE(external->isOwnedByProject(true));
    EXPECT_FALSE(external->isOwnedByProject(false));
    EXPECT_TRUE(DataSource::ownedFileSource().isOwnedByProject(false));
}

TEST(DataSource, IsRemotePath)
{
    const std::pair<const char *, bool> cases[]
        = {{"pacs://server/study", true}, {"https://host/a", true},
           {"http://host/a", true},       {"HTTPS://host/a", false},
           {"PACS://x", false},           {"/data/http://x", false},
           {"file:///a.nii", false},      {"", false}};
    for (const auto &[text, remote] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isRemotePath(QString::fromUtf8(text)), remote);
    }
}

TEST(DataSourceFromImage, SingleEntryOrOwnedFallback)
{
    using namespace Quarvex;
    SharedImageSet image;
    // Without a source component, the second argument decides between no result and the default
    // owned source.
    EXPECT_EQ(DataSource::fromImage(image, false), std::nullopt);
    EXPECT_EQ(DataSource::fromImage(image, true), DataSource::ownedFileSource());

    DataSourceComponent::DataSourceInfo entry;
    entry.filename = "/data/brain.nii";
    entry.ioAlgorithmName = "IO.NiftiIo";
    entry.config.setParam("recursive", true);
    entry.imageIndex = 2;
    // The image takes ownership of the component; the raw pointer is kept to replace its sources
    // later.
    auto *component = image.components().add(std::make_unique<DataSourceComponent>());
    component->setSources({entry});

    const auto external = DataSource::fromImage(image, false);
    ASSERT_TRUE(external);
    EXPECT_EQ(external->path, "/data/brain.nii");
    EXPECT_EQ(external->loader, "IO.NiftiIo");
    EXPECT_EQ(external->imageIndex, 2u);
    EXPECT_TRUE(external->options.param<bool>("recursive", false));
    // The owned variant keeps the loader of the entry but drops its path.
    const auto owned = DataSource::fromImage(image, true);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(owned->path.empty());
    EXPECT_EQ(owned->loader, "IO.NiftiIo");

    // Two entries, even identical ones, give the same results as having no entry.
    component->setSources({entry, entry});
    EXPECT_EQ(DataSource::fromImage(image, false), std::nullopt);
    EXPECT_EQ(DataSource::fromImage(image, true), DataSource::ownedFileSource());
}
