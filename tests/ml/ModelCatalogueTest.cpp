/*
 * Checks the catalogue of model files: reading and writing single records, parsing a list, adding
 * a record, and moving a folder from the legacy models.json to ai_models.json. parseModelsJson
 * gives the usable records of a list, while addModelToJsonFile edits the stored JSON and keeps
 * entries it can't read. A folder holding models.json counts as version 0;
 * updateModelsJsonToLatest turns it into version 1, which listLocalModels then reads. Many
 * failures show as a logged error plus an empty or false result, so tests capture the log.
 */
#include "ml/ModelCatalogueFile.h"
#include "ml/ModelsManager.h"

#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Hashing.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quarvex;
using ModelsManager::ModelInfo;
using nlohmann::json;

namespace {

// A complete record with file names made from its name: "m" gives m.onnx and m.yaml. The hash is 7
// unless given, so records of the same name count as one model at different versions.
json recordObject(const std::string &name, const std::string &version = "1.0.0", uint64_t hash = 7)
{
    return {{"model_name", name},
            {"model_version", version},
            {"model_file_name", name + ".onnx"},
            {"config_name", name + ".yaml"},
            {"model_size_kB", 12},
            {"model_hash", hash}};
}

json readJson(const std::string &path)
{
    return json::parse(Testing::readFileBytes(path));
}

}  // namespace

TEST(ModelCatalogueTest, VersionTextsReadPartByPart)
{
    // Missing parts are filled by position: "2" has patch -1, "2.1" has patch 0, and a fourth part
    // makes the patch -1. A major part that is missing, no number or too large gives -1, -1, 0
    // whatever follows, and that record still counts as valid; one with major -2 doesn't.
    const struct
    {
        const char *text;  // nullptr: no "model_version" member
        ModelInfo::Version version;
        bool valid;
    } cases[] = {
        {"2", {2, 0, -1}, true},       {"2.1", {2, 1, 0}, true},
        {"2.1.3", {2, 1, 3}, true},    {"2.1.3.4", {2, 1, -1}, true},
        {"x.1.0", {-1, -1, 0}, true},  {nullptr, {-1, -1, 0}, true},
        {"", {-1, -1, 0}, true},       {" +3.x", {-1, -1, 0}, true},
        {"-2.0.0", {-2, 0, 0}, false}, {"99999999999.0.0", {-1, -1, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        json object = recordObject("m");
        if (c.text)
            object["model_version"] = c.text;
        else
            object.erase("model_version");
        const ModelInfo record = ModelInfo::fromJson(object.dump());
        EXPECT_EQ(record.version.major, c.version.major);
        EXPECT_EQ(record.version.minor, c.version.minor);
        EXPECT_EQ(record.version.patch, c.version.patch);
        EXPECT_EQ(record.isValid(), c.valid);
    }
}

TEST(ModelCatalogueTest, RecordJsonRoundTrip)
{
    // "2" reads as 2, 0, -1 and is written as "2.0.-1", which reads back to the same three
    // numbers.
    json object = recordObject("Organs", "2");
    object["model_file_name"] = "sub/organs.onnx";
    // The largest 64-bit value would not survive a detour through a double or a signed integer.
    object["model_hash"] = std::numeric_limits<uint64_t>::max();
    object["extra"] = "ignored";
    const ModelInfo record = ModelInfo::fromJson(object.dump());
    EXPECT_EQ(record.hash, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(record.modelFileName, "sub/organs.onnx");
    EXPECT_FALSE(record.acknowledgments);

    // Sorted keys, the last path component, the version as read, null acknowledgments.
    EXPECT_EQ(record.toJson(),
              "{\"config_name\":\"Organs.yaml\",\"model_acknowledgments\":null,"
              "\"model_file_name\":\"organs.onnx\",\"model_hash\":18446744073709551615,"
              "\"model_name\":\"Organs\",\"model_size_kB\":12,\"model_version\":\"2.0.-1\"}");
    // After one round the acknowledgments go from absent to a JSON null. Both are written as null,
    // so the texts stay equal.
    const ModelInfo again = ModelInfo::fromJson(record.toJson());
    EXPECT_EQ(again.version.patch, -1);
    ASSERT_TRUE(again.acknowledgments);
    EXPECT_TRUE(again.acknowledgments->is_null());
    EXPECT_EQ(ModelInfo::fromJson(again.toJson()).toJson(), record.toJson());

    // Text that isn't JSON throws, unlike JSON of the wrong types, which the next test covers.
    EXPECT_THROW(ModelInfo::fromJson("{not json"), json::parse_error);
}

TEST(ModelCatalogueTest, WrongTypesGiveTheInvalidDefaultRecord)
{
    Testing::LogCapture log;
    // A number instead of an object, a number as the name, and a negative hash. Each gives an
    // empty record rather than an exception.
    for (const json &object : {json(42), json{{"model_name", 3}}, [] {
                                   json o = recordObject("m");
                                   o["model_hash"] = -1;
                                   return o;
                               }()}) {
        SCOPED_TRACE(object.dump());
        const ModelInfo record = ModelInfo::fromJson(object.dump());
        EXPECT_TRUE(record.isEmpty());
        EXPECT_FALSE(record.isValid());
    }
    bool logged = false;
    // One capture spans the three objects, so this shows that at least one of them was logged.
    // Only the start of the text is compared, and whatever follows the prefix is left open.
    for (const auto &entry : log.entries())
        logged |= entry.level == Log::Error && entry.category == "ModelsManager"
                  && entry.text.rfind("Error while reading json: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST(ModelCatalogueTest, RecordsNamingFilesOutsideTheFolderAreSkipped)
{
    Testing::LogCapture log;
    json document = {{"version", 1}, {"models", json::array()}};
    // Nor may a record name the folder's catalogue files (in any case: some file systems ignore
    // it), one file for both of its files, or a file of the form of the temporaries that reading
    // the catalogue sweeps.
    for (const char *name :
         {"../../evil.onnx", "..", "sub/..", "ok.onnx", "sub/fine.onnx", "a/", "ai_models.json",
          "sub/ai_models.json", "models.json", "m.yaml", "AI_MODELS.JSON", "sub/Ai_Models.Json",
          "MODELS.json", ".m.onnx.0123456789ab.tmp"}) {
        // The record's config_name is m.yaml, which is why the model file name m.yaml clashes.
        json object = recordObject("m");
        object["model_file_name"] = name;
        document["models"].push_back(object);
    }
    const auto records = ModelsManager::detail::parseModelsJson(document);
    // Of the 14 names two remain. Fatal, as the lines below index the list.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].modelFileName, "ok.onnx");
    EXPECT_EQ(records[1].modelFileName, "sub/fine.onnx");
    EXPECT_EQ(ModelsManager::localFileName(records[1].modelFileName), "fine.onnx");
}

TEST(ModelCatalogueTest, ParsingWalksArraysObjectsAndSingleValues)
{
    Testing::LogCapture log;
    using ModelsManager::detail::parseModelsJson;
    // For an object the values are walked and the keys ignored: two records count and the 5 is
    // skipped.
    EXPECT_EQ(parseModelsJson(
                  {{"models", {{"b", recordObject("B")}, {"a", recordObject("A")}, {"n", 5}}}})
                  .size(),
              2u);
    EXPECT_EQ(parseModelsJson({{"models", recordObject("A")}}).size(),
              0u);  // an object: its values
    EXPECT_EQ(parseModelsJson({{"models", nullptr}}).size(), 0u);
    // The top level has to be an object; an array throws instead of giving an empty list.
    EXPECT_THROW(parseModelsJson(json::array()), json::type_error);
    // The message shows the default record, not the skipped value's own JSON.
    EXPECT_TRUE(log.contains(Log::Error, "ModelsManager",
                             "The following ModelInfo is invalid:\n" + ModelInfo().toJson()
                                 + "\nSkipping."));
}

TEST(ModelCatalogueTest, AddingReplacesUpdatedRecordsAndKeepsTheRest)
{
    Testing::TemporaryDirectory dir;
    const Filesystem::Directory folder(dir.path());
    // Two records named A surround an entry that can't be read, so replacing has to reach both and
    // leave the one between them alone.
    json old = {{"version", 1},
                {"models",
                 {recordObject("A", "1.0.0"), json{{"unreadable", true}},
                  recordObject("A", "1.1.0"), recordObject("B")}}};
    Testing::writeFileBytes(dir.file("ai_models.json"), old.dump());

    Testing::LogCapture log;
    ModelInfo update = ModelInfo::fromJson(recordObject("A", "2.0.0").dump());
    // Name and hash agree and the version is later, so both A records are replaced in place and
    // the count stays 4.
    ASSERT_TRUE(ModelsManager::detail::addModelToJsonFile(update, folder));
    json written = readJson(dir.file("ai_models.json"));
    ASSERT_EQ(written["models"].size(), 4u);
    EXPECT_EQ(written["models"][0]["model_version"], "2.0.0");
    EXPECT_EQ(written["models"][1], (json{{"unreadable", true}}));
    EXPECT_EQ(written["models"][2]["model_version"], "2.0.0");
    EXPECT_EQ(written["models"][3]["model_name"], "B");

    // A later version with another hash is no update: appended.
    ModelInfo other = ModelInfo::fromJson(recordObject("B", "9.0.0", 8).dump());
    ASSERT_TRUE(ModelsManager::detail::addModelToJsonFile(other, folder));
    written = readJson(dir.file("ai_models.json"));
    ASSERT_EQ(written["models"].size(), 5u);
    EXPECT_EQ(written["models"][3]["model_version"], "1.0.0");

    // "models" before "version", four blanks.
    const std::string text = Testing::readFileBytes(dir.file("ai_models.json"));
    EXPECT_EQ(text.rfind("{\n    \"models\": [\n        {\n            \"config_name\"", 0), 0u)
        << text;
    EXPECT_LT(text.find("\"models\""), text.find("\"version\""));
}

TEST(ModelCatalogueTest, AddingRefusesACatalogueItCannotRead)
{
    Testing::TemporaryDirectory dir;
    const Filesystem::Directory folder(dir.path());
    const ModelInfo record = ModelInfo::fromJson(recordObject("A").dump());
    Testing::LogCapture log;
    // An array at the top, no "models", "models" as an object, and text that isn't JSON. Adding
    // refuses an object there, though parseModelsJson walks one.
    for (const char *text : {"[1, 2]", "{\"version\": 1}", "{\"models\": {}}", "nope"}) {
        SCOPED_TRACE(text);
        Testing::writeFileBytes(dir.file("ai_models.json"), text);
        EXPECT_FALSE(ModelsManager::detail::addModelToJsonFile(record, folder));
        EXPECT_EQ(Testing::readFileBytes(dir.file("ai_models.json")), text);
    }
    EXPECT_TRUE(
        log.contains(Log::Error, "ModelsManager", "ai_models.json does not contain models"));
}

// Gives each test a folder in the state before migration. The legacy list stays in a member, so a
// test can extend it or compare it with the file.
class ModelMigrationTest : public ::testing::Test
{
protected:
    /// A legacy folder: "models.json" lists three entries; the model files of "Organs" and
    /// "TotalSegmentator" are enciphered with the deployment key, "Missing" has none.
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without a key.
        const auto key = ModelsManager::deploymentKey();
        ASSERT_TRUE(key);
        Testing::writeFileBytes(dir.file("organs.onnx"),
                                toString(Cryptography::MonoCypher::encrypt(plain, *key)));
        Testing::writeFileBytes(dir.file("TotalSeg_v1.onnx"),
                                toString(Cryptography::MonoCypher::encrypt(plain, *key)));
        // Legacy records keep the version under "version" and carry no hash; the migrated ones
        // have "model_version" and "model_hash".
        legacy = json::array();
        legacy.push_back({{"model_name", "Organs"},
                          {"version", "3.2.1"},
                          {"model_file_name", "organs.onnx"},
                          {"config_name", "organs.yaml"},
                          {"model_size_kB", 1}});
        legacy.push_back({{"model_name", "Total"},
                          {"version", "7"},
                          {"model_file_name", "TotalSeg_v1.onnx"},
                          {"config_name", "total.yaml"},
                          {"model_size_kB", 1}});
        legacy.push_back({{"model_name", "Missing"},
                          {"model_file_name", "missing.onnx"},
                          {"config_name", "missing.yaml"},
                          {"model_size_kB", 1}});
        Testing::writeFileBytes(dir.file("models.json"), legacy.dump());
    }

    static std::string toString(const ByteBuffer &bytes) { return {bytes.begin(), bytes.end()}; }

    // Declaration order matters, as members are initialised in it: folder is built from dir, and
    // plain from plainText.
    Testing::TemporaryDirectory dir;
    Filesystem::Directory folder{dir.path()};
    const std::string plainText = "plain model bytes";
    const ByteBuffer plain{plainText.begin(), plainText.end()};
    json legacy;
};

TEST_F(ModelMigrationTest, LegacyCatalogueBecomesVersionOneWithHashes)
{
    // A newer catalogue beside the legacy one is replaced by the migrated legacy content.
    Testing::writeFileBytes(dir.file("ai_models.json"),
                            json{{"version", 1}, {"models", {recordObject("Only new")}}}.dump());
    // models.json decides: 0 is reported although ai_models.json beside it says 1.
    EXPECT_EQ(ModelsManager::modelsJsonVersion(folder), 0);

    Testing::LogCapture log;
    ASSERT_TRUE(ModelsManager::updateModelsJsonToLatest(folder, nullptr));
    EXPECT_FALSE(folder.contains("models.json"));
    EXPECT_EQ(ModelsManager::modelsJsonVersion(folder), 1);
    const json written = readJson(dir.file("ai_models.json"));
    // Organs and Total remain. "Only new" went with the replaced catalogue, and "Missing" was
    // dropped with a warning for lack of its model file.
    ASSERT_EQ(written["models"].size(), 2u);
    EXPECT_EQ(written["models"][0]["model_version"], "3.2.1");
    // The hash is that of the deciphered bytes, not of the file as it lies on disk.
    EXPECT_EQ(written["models"][0]["model_hash"], Hashing::murmur64(plain));
    EXPECT_FALSE(written["models"][0].contains("version"));
    EXPECT_EQ(written["models"][1]["model_version"], "1.0");  // "TotalSeg..." files
    EXPECT_TRUE(
        log.contains(Log::Warning, "ModelsManager", "Migration V0-V1: model file not found"));

    // Listing reads the migrated catalogue.
    Testing::writeFileBytes(dir.file("organs.yaml"), "x");
    // Only organs.yaml is created, so Total, whose total.yaml is absent, comes back as an empty
    // entry that keeps its place in the list.
    const auto listed = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->modelName, "Organs");
    EXPECT_FALSE(listed[1]);
}

TEST_F(ModelMigrationTest, ABlockedCatalogueKeepsTheLegacyFile)
{
    // A folder under the catalogue's name stands in the way of the file, so writing the new
    // catalogue fails.
    std::filesystem::create_directory(dir.file("ai_models.json"));
    Testing::LogCapture log;
    EXPECT_FALSE(ModelsManager::updateModelsJsonToLatest(folder, nullptr));
    // Byte for byte: models.json may go only once the new catalogue is in place.
    EXPECT_EQ(Testing::readFileBytes(dir.file("models.json")), legacy.dump());
    EXPECT_TRUE(ModelsManager::listLocalModels(folder, nullptr).empty());
    EXPECT_TRUE(log.contains(Log::Error, "ModelsManager", "Could not update models json file!"));
}

TEST_F(ModelMigrationTest, AnEntryWithoutAFileNameFailsTheMigration)
{
    // The file name is the number 4. A missing model file costs just its own entry, but this fails
    // the whole migration, and no new catalogue is left behind.
    legacy.push_back({{"model_name", "Broken"}, {"version", "1"}, {"model_file_name", 4}});
    Testing::writeFileBytes(dir.file("models.json"), legacy.dump());
    Testing::LogCapture log;
    EXPECT_FALSE(ModelsManager::updateModelsJsonToLatest(folder, nullptr));
    EXPECT_TRUE(folder.contains("models.json"));
    EXPECT_FALSE(folder.contains("ai_models.json"));
    EXPECT_TRUE(log.contains(Log::Error, "ModelsManager",
                             "Failed to migrate models json file, please empty your models "
                             "directory and restart the application."));
}

TEST(ModelCatalogueTest, FolderVersion)
{
    Testing::TemporaryDirectory dir;
    const Filesystem::Directory folder(dir.path());
    Testing::LogCapture log;
    EXPECT_EQ(ModelsManager::modelsJsonVersion(folder), std::nullopt);
    EXPECT_TRUE(log.contains(Log::Error, "ModelsManager",
                             "Directory does not contain a models json file!"));
    EXPECT_FALSE(ModelsManager::updateModelsJsonToLatest(folder, nullptr));

    Testing::writeFileBytes(dir.file("ai_models.json"), "{\"version\": 2, \"models\": []}");
    // An unknown version is reported as it stands; the listing below is what refuses it.
    EXPECT_EQ(ModelsManager::modelsJsonVersion(folder), 2);
    EXPECT_TRUE(ModelsManager::listLocalModels(folder, nullptr).empty());  // unusable version
    Testing::writeFileBytes(dir.file("ai_models.json"), "{\"models\": []}");
    EXPECT_EQ(ModelsManager::modelsJsonVersion(folder), std::nullopt);
    EXPECT_TRUE(
        log.contains(Log::Error, "ModelsManager", "Error reading version from ai_models.json"));
}
