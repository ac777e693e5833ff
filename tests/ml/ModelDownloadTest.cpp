#include "common/VindraSettings.h"
#include "ml/ModelsManager.h"
#include "network/Network.h"
#include "network/NetworkTestSupport.h"
#include "support/FakeModelServer.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Testing/KilledChild.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

using namespace Quarvex;
using ModelsManager::ModelInfo;

namespace {

const std::string kModels = QVX_ML_TEST_MODELS_DIR;
const std::string kOnnxConfig = "engine: onnx\nmodel_file: organs.onnx\n"
                                "labels: {Prediction: [Soft, Dense]}\n";

/// Three 4 x 3 frames whose rows hold 50, 150 and 250, shifted by +100 per frame.
std::unique_ptr<SharedImageSet> threeFrameImage()
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 3; ++f) {
        auto mem = MemImage::create(ImageDescriptor(PixelType::Int16, 4, 3, 1));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                mem->setValueAt(x, y, 0, 0, 50 + 100 * y + 100 * f);
        set->add(std::make_shared<SharedImage>(std::move(mem)));
    }
    return set;
}

/// Runs the model on the three frames; the labels row by row (frame-major), or "" on failure.
std::string labelsOf(ML::MachineLearningModel &model)
{
    auto labels = model.predict(*threeFrameImage());
    if (!labels)
        return "";
    std::string rows;
    for (int f = 0; f < 3; ++f)
        for (int y = 0; y < 3; ++y)
            rows += char('0' + int((*labels)->mem(f)->valueAt(0, y, 0)));
    return rows;
}

class ModelDownloadTest : public Network::Testing::NetworkTest
{
protected:
    ModelInfo publishOrgans(const std::string &config = kOnnxConfig)
    {
        return server.publish("Organs", config,
                              Testing::readFileBytes(kModels + "/threshold2d.onnx"), "organs.yaml",
                              "organs.onnx", "2.1.0");
    }
    void useFolderForModels()
    {
        VindraSettings settings;
        settings.modelsLocalDir.setValue(folder.string());
    }
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder.string()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Testing::FakeModelServer server;
    Testing::TemporaryDirectory dir;
    Filesystem::Directory folder{dir.file("models")};  // created by the first download
};

}  // namespace

TEST_F(ModelDownloadTest, ListedDownloadedListedCreatedAndRun)
{
    const ModelInfo published = publishOrgans();

    const auto remote = ModelsManager::listRemoteModels(nullptr);
    ASSERT_TRUE(remote) << remote.error();
    ASSERT_EQ(remote->size(), 1u);
    EXPECT_EQ(remote->front(), published);

    EXPECT_EQ(ModelsManager::downloadModel(remote->front(), folder, nullptr), std::nullopt);
    EXPECT_EQ(folderEntries(),
              (std::vector<std::string>{"ai_models.json", "organs.onnx", "organs.yaml"}));
    // Stored as downloaded: enciphered.
    EXPECT_EQ(Testing::readFileBytes(folder.string() + "/organs.onnx"), server.file("organs.onnx"));

    const auto local = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_TRUE(local[0]);
    EXPECT_EQ(*local[0], published);

    useFolderForModels();
    auto model = ModelsManager::createModel(*local[0]);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->engineName(), "onnx");
    EXPECT_EQ(labelsOf(*model), "012122222");
    EXPECT_EQ(model->config().labelNames.at("Prediction"),
              (std::vector<std::string>{"Soft", "Dense"}));
}

TEST_F(ModelDownloadTest, BuiltinThresholdsGiveTheSameLabels)
{
    const ModelInfo record
        = server.publish("Thresholds", "engine: builtin\nthresholds: [100, 200]\n", "unused",
                         "thresholds.yaml", "thresholds.bin");
    ASSERT_EQ(ModelsManager::downloadModel(record, folder, nullptr), std::nullopt);
    useFolderForModels();
    auto model = ModelsManager::createModel(record);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(labelsOf(*model), "012122222");
}

TEST_F(ModelDownloadTest, TamperedModelFileIsRefusedAndLeavesNothing)
{
    const ModelInfo record = publishOrgans();
    std::string bytes = server.file("organs.onnx");
    bytes[bytes.size() / 2] ^= 0x01;
    server.setFile("organs.onnx", bytes);
    ASSERT_TRUE(folder.createRecursive());
    Testing::writeFileBytes(folder.string() + "/ai_models.json",
                            "{\"version\": 1, \"models\": []}");

    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr),
              "Could not download model file: file is corrupt (hash check failed)");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"ai_models.json"});  // no ".temp" left
    EXPECT_EQ(Testing::readFileBytes(folder.string() + "/ai_models.json"),
              "{\"version\": 1, \"models\": []}");

    // A record whose hash differs from the model's is refused the same way.
    ModelInfo wrongHash = publishOrgans();
    wrongHash.hash ^= 1;
    EXPECT_EQ(ModelsManager::downloadModel(wrongHash, folder, nullptr),
              "Could not download model file: file is corrupt (hash check failed)");
}

TEST_F(ModelDownloadTest, AModelFileLargerThanTheCataloguePromisedIsCutOff)
{
    const ModelInfo record = publishOrgans();
    // The server sends far more than the catalogue's size: the transfer stops at the promise.
    server.setFile("organs.onnx",
                   server.file("organs.onnx")
                       + std::string(std::size_t(record.sizeKB) * 1024 + 65537, 'x'));
    const auto error = ModelsManager::downloadModel(record, folder, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("Could not download model file: The answer of the server is larger "
                           "than the ",
                           0),
              0u)
        << *error;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{}) << "nothing is left behind";
}

TEST_F(ModelDownloadTest, AnotherDeploymentKeyCannotReadTheFiles)
{
    const ModelInfo record = publishOrgans();
    ASSERT_TRUE(ModelsManager::deploymentKey());
    ASSERT_TRUE(
        GlobalSettings::storeValue(ModelsManager::kDeploymentKeySetting, std::string(64, 'a')));
    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr),
              "Could not download model file: file is corrupt (hash check failed)");

    // Text that is no key reads as no key at all: nothing deciphers.
    Testing::LogCapture log;
    ASSERT_TRUE(GlobalSettings::storeValue(ModelsManager::kDeploymentKeySetting, "secret"));
    EXPECT_FALSE(ModelsManager::deploymentKey());
    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr),
              "Could not download model file: file is corrupt (hash check failed)");
    EXPECT_TRUE(log.contains(Log::Error, "ModelsManager",
                             "The setting modelsDeploymentKey is not 64 hexadecimal digits"));

    ASSERT_TRUE(GlobalSettings::removeValue(ModelsManager::kDeploymentKeySetting));
    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr), std::nullopt);
}

TEST_F(ModelDownloadTest, CatalogueNamesCannotLeaveTheModelsFolder)
{
    // Published with folder parts: downloaded from that address, installed by its last name.
    const ModelInfo nested = server.publish("Nested", "engine: onnx\nmodel_file: m.onnx\n",
                                            Testing::readFileBytes(kModels + "/threshold2d.onnx"),
                                            "cfg/m.yaml", "sub/m.onnx");
    ModelInfo evil = nested;
    evil.modelName = "Evil";
    evil.modelFileName = "../../evil.onnx";
    server.list(evil);

    Testing::LogCapture log;
    const auto remote = ModelsManager::listRemoteModels(nullptr);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->size(), 1u);  // the evil record is skipped
    EXPECT_EQ(remote->front().modelName, "Nested");
    EXPECT_EQ(ModelsManager::downloadModel(remote->front(), folder, nullptr), std::nullopt);
    EXPECT_EQ(server.requests("GET", "/sub/m.onnx").size(), 1u);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"ai_models.json", "m.onnx", "m.yaml"}));

    const auto local = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(local.size(), 1u);
    ASSERT_TRUE(local[0]);
    useFolderForModels();
    auto model = ModelsManager::createModel(*local[0]);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(labelsOf(*model), "012122222");

    // Directly asked, the evil record is refused before anything is fetched.
    server.clearRequests();
    EXPECT_EQ(ModelsManager::downloadModel(evil, folder, nullptr), "Model info is invalid!");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("evil.onnx")));
}

TEST_F(ModelDownloadTest, RemoteListingFailures)
{
    server.reply("GET", "/ai_models.json", Testing::HttpReply::text("gone", 404));
    EXPECT_EQ(ModelsManager::listRemoteModels(nullptr).error(),
              "Fetching the list of available models failed with: Not Found (404)");

    Testing::LogCapture log;
    server.reply("GET", "/ai_models.json", Testing::HttpReply::json("not json"));
    const auto notJson = ModelsManager::listRemoteModels(nullptr);
    ASSERT_TRUE(notJson);  // a value, not an error
    EXPECT_TRUE(notJson->empty());

    server.reply("GET", "/ai_models.json",
                 Testing::HttpReply::json("{\"models\": [{\"model_name\": 1}]}"));
    EXPECT_EQ(ModelsManager::listRemoteModels(nullptr).error(),
              "Downloaded ai_models.json is invalid");
}

TEST_F(ModelDownloadTest, DownloadFailuresKeepTheFolderAsItWas)
{
    const ModelInfo record = publishOrgans();
    server.reply("GET", "/organs.yaml", Testing::HttpReply::text("", 500));
    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr),
              "Could not download model config file: Internal Server Error (500)");
    server.reply("GET", "/organs.yaml", Testing::HttpReply::text("config"));
    server.reply("GET", "/organs.onnx", Testing::HttpReply::text("", 403));
    EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr),
              "Could not download model file: Forbidden (403)");
    EXPECT_TRUE(folderEntries().empty());

    Testing::writeFileBytes(dir.file("plain-file"), "x");
    EXPECT_EQ(ModelsManager::downloadModel(record, Filesystem::Directory(dir.file("plain-file/m")),
                                           nullptr),
              "Could not create Directory at " + dir.file("plain-file/m"));
}

TEST_F(ModelDownloadTest, AgainTheSameRecordAddsASecondEqualRecord)
{
    const ModelInfo record = publishOrgans();
    ASSERT_EQ(ModelsManager::downloadModel(record, folder, nullptr), std::nullopt);
    ASSERT_EQ(ModelsManager::downloadModel(record, folder, nullptr), std::nullopt);
    const auto local = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(*local[0], *local[1]);
}

// A download replaces only files its record owns. The folder's catalogue files belong to no
// model, and an installed model's files belong to it: a record naming them is refused before
// anything is fetched, and the folder stays as it was. The same record again and an update of
// the installed one (a later version, otherwise equal) own those names.
TEST_F(ModelDownloadTest, ARecordReplacesOnlyTheFilesItOwns)
{
    const ModelInfo organs = server.publish("Organs", kOnnxConfig,
                                            Testing::readFileBytes(kModels + "/threshold2d.onnx"),
                                            "organs.yaml", "sub/organs.onnx", "2.1.0");
    ASSERT_EQ(ModelsManager::downloadModel(organs, folder, nullptr), std::nullopt);
    const std::string catalogue = Testing::readFileBytes(folder.string() + "/ai_models.json");
    const std::string config = server.file("organs.yaml");
    const std::string modelBytes = server.file("sub/organs.onnx");
    const auto taken = [](const std::string &name) {
        return "The file name '" + name + "' is already used by the installed model 'Organs'.";
    };

    const struct
    {
        const char *what;
        std::function<void(ModelInfo &)> change;
        std::string error;
    } refused[] = {
        {"the catalogue as model file",
         [](ModelInfo &r) { r.modelFileName = "sub/ai_models.json"; }, "Model info is invalid!"},
        {"the legacy catalogue as configuration",
         [](ModelInfo &r) { r.configName = "models.json"; }, "Model info is invalid!"},
        {"one name for both files", [](ModelInfo &r) { r.configName = "lungs/organs.onnx"; },
         "Model info is invalid!"},
        {"another model with the model file's name",
         [](ModelInfo &r) {
             r.modelName = "Lungs";
             r.configName = "lungs.yaml";
             r.modelFileName = "lungs/organs.onnx";
         },
         taken("organs.onnx")},
        {"another model with the configuration's name",
         [](ModelInfo &r) {
             r.modelName = "Lungs";
             r.modelFileName = "lungs.onnx";
         },
         taken("organs.yaml")},
        {"a configuration named like the installed model file",
         [](ModelInfo &r) {
             r.modelName = "Lungs";
             r.configName = "organs.onnx";
             r.modelFileName = "lungs.onnx";
         },
         taken("organs.onnx")},
        {"a later version that is no update (another size)",
         [](ModelInfo &r) {
             r.version = {2, 2, 0};
             r.sizeKB += 1;
         },
         taken("organs.yaml")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        ModelInfo record = organs;
        c.change(record);
        // Served, and the model deciphers to the record's hash: only the names stand in the way.
        server.setFile(record.configName, config);
        server.setFile(record.modelFileName, modelBytes);
        server.clearRequests();
        EXPECT_EQ(ModelsManager::downloadModel(record, folder, nullptr), c.error);
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_EQ(folderEntries(),
                  (std::vector<std::string>{"ai_models.json", "organs.onnx", "organs.yaml"}));
        EXPECT_EQ(Testing::readFileBytes(folder.string() + "/ai_models.json"), catalogue);
        EXPECT_EQ(Testing::readFileBytes(folder.string() + "/organs.onnx"), modelBytes);
        EXPECT_EQ(Testing::readFileBytes(folder.string() + "/organs.yaml"), config);
    }

    // The same record again, then its update, which replaces both equal records.
    EXPECT_EQ(ModelsManager::downloadModel(organs, folder, nullptr), std::nullopt);
    ModelInfo update = organs;
    update.version = {2, 2, 0};
    EXPECT_EQ(ModelsManager::downloadModel(update, folder, nullptr), std::nullopt);
    const auto local = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(local.size(), 2u);
    for (const auto &entry : local) {
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->modelFileName, "organs.onnx");
        EXPECT_EQ(entry->version.minor, 2);
    }
}

TEST_F(ModelDownloadTest, RecreatingAfterTheFilesChangedServesTheNewBytes)
{
    const ModelInfo first = publishOrgans();
    ASSERT_EQ(ModelsManager::downloadModel(first, folder, nullptr), std::nullopt);
    useFolderForModels();
    auto model = ModelsManager::createModel(first);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(labelsOf(*model), "012122222");
    model = ModelsManager::createModel(first);  // the same bytes again
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(labelsOf(*model), "012122222");

    // The same names now hold another model: everything below 1000 is background. A download
    // may not replace another model's files, so it is installed elsewhere and copied over.
    const ModelInfo second = server.publish("Organs", "engine: builtin\nthresholds: [1000, 2000]\n",
                                            "another model", "organs.yaml", "organs.onnx", "2.2.0");
    const Filesystem::Directory elsewhere(dir.file("elsewhere"));
    ASSERT_EQ(ModelsManager::downloadModel(second, elsewhere, nullptr), std::nullopt);
    for (const char *name : {"organs.yaml", "organs.onnx"})
        std::filesystem::copy_file(elsewhere.string() + "/" + name, folder.string() + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    model = ModelsManager::createModel(second);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->engineName(), "builtin");
    EXPECT_EQ(labelsOf(*model), "000000000");
}

TEST_F(ModelDownloadTest, LocalListingSortsRecordsThenErrors)
{
    ASSERT_EQ(ModelsManager::downloadModel(
                  server.publish("B", "engine: builtin\nthresholds: [1]\n", "b", "b.yaml", "b.bin"),
                  folder, nullptr),
              std::nullopt);
    ASSERT_EQ(ModelsManager::downloadModel(
                  server.publish("A", "engine: builtin\nthresholds: [1]\n", "a", "a.yaml", "a.bin"),
                  folder, nullptr),
              std::nullopt);
    ASSERT_EQ(ModelsManager::downloadModel(
                  server.publish("C", "engine: builtin\nthresholds: [1]\n", "c", "c.yaml", "c.bin"),
                  folder, nullptr),
              std::nullopt);
    std::filesystem::remove(folder.string() + "/c.bin");
    std::filesystem::remove(folder.string() + "/c.yaml");

    const auto local = ModelsManager::listLocalModels(folder, nullptr);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_EQ(local[0]->modelName, "A");
    EXPECT_EQ(local[1]->modelName, "B");
    EXPECT_EQ(
        local[2].error(),
        "The binary model for 'c.yaml' is missing. The referenced file 'c.bin' does not exist");

    // The models folder of the settings is where creation looks; a missing configuration is
    // reported before a missing model file.
    useFolderForModels();
    Testing::LogCapture log;
    EXPECT_EQ(ModelsManager::createModel(*local[0]) != nullptr, true);
    ModelInfo gone = *local[0];
    gone.configName = "gone.yaml";
    gone.modelFileName = "gone.bin";
    EXPECT_EQ(ModelsManager::createModel(gone), nullptr);
    EXPECT_TRUE(log.contains(Log::Warning, "ModelsManager",
                             "Cannot create model: model configuration file " + folder.string()
                                 + "/gone.yaml does not exist."));
    {
        VindraSettings settings;
        settings.modelsLocalDir.setValue(dir.file("nowhere"));
    }
    EXPECT_EQ(ModelsManager::createModel(ModelInfo()), nullptr);
    EXPECT_TRUE(
        log.contains(Log::Warning, "ModelsManager",
                     "Cannot create model: models path does not exist or is not a directory."));
}

namespace {

/// Names in the folder that have the form of an atomic write's temporary.
std::vector<std::string> temporariesIn(const Filesystem::Directory &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder.string()))
        if (Filesystem::isTemporaryFileName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Calls `reached` once, the first time a task whose title holds `title` reports.
class TaskWatch final : public Progress
{
public:
    TaskWatch(std::string title, std::function<void()> reached)
        : m_title(std::move(title))
        , m_reached(std::move(reached))
    {
    }

protected:
    void onTaskUpdated(Task *task) override
    {
        if (m_reached && task->title().find(m_title) != std::string::npos)
            std::exchange(m_reached, {})();
    }
    bool onTaskRequestsThreadSafety(Task *) override { return true; }

private:
    std::string m_title;
    std::function<void()> m_reached;
};

}  // namespace

// The child of the test below: a download into the given folder, killed by the test while it
// receives the model file, after its configuration went to a temporary file. Without its
// environment variables it is skipped.
TEST_F(ModelDownloadTest, DownloadKilledChild)
{
    const char *address = std::getenv("QVX_MODELS_SERVER");
    const char *target = std::getenv("QVX_MODELS_FOLDER");
    const char *pipe = std::getenv("QVX_MODELS_PIPE");
    const char *record = std::getenv("QVX_MODELS_RECORD");
    if (!address || !target || !pipe || !record)
        GTEST_SKIP() << "runs only as the child of the killed-download test";
    ModelsManager::setModelServerUrlForTests(std::string(address));
    TaskWatch watch("model file", [pipe] { Testing::reportReadyAndWait(pipe); });
    ModelsManager::downloadModel(ModelInfo::fromJson(record), Filesystem::Directory(target),
                                 &watch);
    std::_Exit(5);  // the download ended before it could be killed
}

// A download killed while it runs leaves its temporary file in the models folder. Reading the
// catalogue removes it; the temporary of a download still running is left alone.
TEST_F(ModelDownloadTest, ReadingTheCatalogueSweepsWhatAKilledDownloadLeft)
{
    const ModelInfo organs = publishOrgans();
    ASSERT_TRUE(folder.createRecursive());
    ASSERT_NO_FATAL_FAILURE(Testing::killChildWhenReady(
        "killed-download",
        {{"QVX_MODELS_SERVER", server.baseUrl()},
         {"QVX_MODELS_FOLDER", folder.string()},
         {"QVX_MODELS_RECORD", organs.toJson()}},
        "QVX_MODELS_PIPE", {"--gtest_filter=ModelDownloadTest.DownloadKilledChild"}));
    const std::vector<std::string> left = temporariesIn(folder);
    ASSERT_EQ(left.size(), 1u) << "the killed download left its configuration's temporary";
    EXPECT_EQ(left.front().rfind(".organs.yaml.", 0), 0u) << left.front();

    // Another download runs meanwhile: its model file stalls after its configuration went to
    // its own temporary file.
    const ModelInfo live = server.publish("Live", "engine: builtin\nthresholds: [1]\n",
                                          std::string(4096, 'l'), "live.yaml", "live.bin");
    Testing::HttpReply stalled = Testing::HttpReply::text(server.file("live.bin"));
    stalled.stallAfterBytes = 16;
    server.reply("GET", "/live.bin", stalled);
    std::optional<std::string> liveOutcome;
    std::thread running([&] {
        Network::initManager();
        liveOutcome = ModelsManager::downloadModel(live, folder, nullptr);
        Network::deinitManager();
    });
    ASSERT_TRUE(server.waitForStalledReplies(1));
    ASSERT_EQ(temporariesIn(folder).size(), 2u);

    Testing::LogCapture log;
    ModelsManager::listLocalModels(folder, nullptr);
    const std::vector<std::string> kept = temporariesIn(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().rfind(".live.yaml.", 0), 0u) << kept.front();
    EXPECT_TRUE(log.contains(Log::Info, "ModelsManager",
                             "Removed 1 temporary file(s) left by interrupted downloads"));

    server.releaseStalls();
    running.join();
    EXPECT_TRUE(liveOutcome);  // cut off by the server
    EXPECT_TRUE(temporariesIn(folder).empty());

    // A folder without catalogue files of ours keeps what is not a temporary of this form, and
    // its sub-folders are not searched.
    Testing::writeFileBytes(folder.string() + "/notes.tmp", "n");
    ASSERT_TRUE(Filesystem::Directory(folder.string() + "/sub").createRecursive());
    Testing::writeFileBytes(folder.string() + "/sub/.x.0123456789ab.tmp", "x");
    ModelsManager::listLocalModels(folder, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder.string() + "/notes.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder.string() + "/sub/.x.0123456789ab.tmp"));
}

// The catalogue is JSON whatever type the server declares: a flood sent as a file is cut off at
// the JSON limit, and the listing says why.
TEST_F(ModelDownloadTest, ACatalogueSentAsAFileIsHeldToTheJsonLimit)
{
    const uint64_t previous = Network::maxJsonBodySize();
    Network::setMaxJsonBodySize(1024);
    // A catalogue that is not cut off waits for the stall limit, and fails by its text.
    Network::setStallTimeout(3);
    Testing::HttpReply flood = Testing::HttpReply::text(std::string(64 * 1024, '['));
    flood.contentType = "application/octet-stream";
    flood.stallAfterBytes = 32 * 1024;
    server.reply("GET", "/ai_models.json", flood);

    const auto listed = ModelsManager::listRemoteModels(nullptr);
    server.releaseStalls();
    Network::setStallTimeout(60);
    Network::setMaxJsonBodySize(previous);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(),
              "Fetching the list of available models failed with: The answer of the server is "
              "larger than the 1024 bytes this request can receive (500)");
}
