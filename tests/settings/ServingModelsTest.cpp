// Serving models of one's own, step by step as README.md's "Serving models" tells it: an ONNX
// model packed with the packing program, which also writes the catalogue; the folder served as
// plain files on 127.0.0.1; the application's setting "modelsDownloadUrl" pointed at it. The AI
// models page then lists and downloads the model, and the automatic segmentation runs it.

#include "common/VindraSettings.h"
#include "ml/SegmentationScene.h"
#include "ml/TotalSegmentatorLogic.h"
#include "network/NetworkTestSupport.h"
#include "settings/ModelsPageLogic.h"
#include "support/EventLoop.h"
#include "support/FakeModelServer.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/Testing/RecordingProgress.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

namespace Quarvex {
namespace {

/// Runs the packing program as a user would; its standard error when it fails.
std::string packModel(const QStringList &arguments)
{
    QProcess pack;
    pack.start(QStringLiteral(VINDRA_PACK_MODEL), arguments);
    if (!pack.waitForFinished(60000))
        return "the packing program did not finish";
    if (pack.exitStatus() != QProcess::NormalExit || pack.exitCode() != 0)
        return "exit " + std::to_string(pack.exitCode()) + ": "
               + pack.readAllStandardError().toStdString();
    return "";
}

TEST(ServingModelsTest, APackedFolderServedAsPlainFilesIsDownloadedAndRun)
{
    Network::Testing::initCurlOnce();
    Testing::SegmentationScene scene;  // the project and its CT; its own models stay unused
    const std::string served = scene.dir.file("served");
    const std::string downloads = scene.dir.file("downloads");

    // 1. The model and its configuration; `model_file` names the model as it is packed.
    const std::string model = scene.dir.file("abdomen.onnx");
    std::filesystem::copy_file(std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", model);
    const std::string config = scene.dir.file("abdomen.yaml");
    Testing::writeFileBytes(config, "engine: onnx\nmodel_file: abdomen.onnx\n"
                                    "labels: {Prediction: [liver, spleen]}\n");
    // 2. Packed into the served folder, the catalogue written beside it.
    ASSERT_EQ(packModel({"--version", "1.2.0", "--catalogue",
                         QString::fromStdString(served + "/ai_models.json"), "Abdomen",
                         QString::fromStdString(config), QString::fromStdString(model),
                         QString::fromStdString(served)}),
              "");
    EXPECT_TRUE(std::filesystem::exists(served + "/abdomen.onnx"));
    EXPECT_TRUE(std::filesystem::exists(served + "/abdomen.yaml"));

    // 3. Served as plain files; 4. the setting points at the server (a trailing "/" is fine).
    Testing::FakeModelServer server;
    server.serveFolder(served);
    ModelsManager::setModelServerUrlForTests(std::nullopt);  // only the setting leads there
    {
        VindraSettings settings;
        settings.modelsDownloadUrl.setValue(server.baseUrl() + "/");
        settings.modelsLocalDir.setValue(downloads);
    }

    // The AI models page lists the served model and downloads it.
    ModelsPageLogic page;
    const ModelsPageLogic::Listings listings = ModelsPageLogic::fetch(downloads, nullptr);
    const ModelsPageLogic::Table table
        = page.buildTable(downloads, listings, ML::getCppEngineFactory());
    ASSERT_FALSE(table.remoteError) << *table.remoteError;
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].record.modelName, "Abdomen");
    EXPECT_EQ(table.rows[0].status, ModelsPageLogic::RowStatus::Downloadable);
    page.setTicked(table.rows[0].record, true);
    const auto results = page.downloadChosen(downloads, nullptr);
    ASSERT_TRUE(results) << results.error().toStdString();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ(results->front().error, "");
    EXPECT_EQ(server.requests("GET", "/abdomen.onnx").size(), 1u);

    // The automatic segmentation offers it, loads it and writes its labels.
    auto logic = scene.start<TotalSegmentatorLogic>();
    Testing::processEventsUntil([&] { return !logic->isLoading(); });
    ASSERT_EQ(logic->offeredModels().size(), 1u);
    EXPECT_EQ(logic->offeredModels()[0].name, "Abdomen");
    ASSERT_TRUE(logic->hasModel()) << logic->errorMessage();
    logic->mappings().autoFill();
    const TotalSegmentatorLogic::RunOutcome outcome
        = logic->runModel([](const std::function<void(Progress &)> &work) {
              Testing::RecordingProgress progress;
              work(progress);
          });
    EXPECT_EQ(outcome.error, "");
    // Columns of 50 stay background, 150 become the liver (1), 250 the spleen (2).
    EXPECT_EQ(scene.voxels(0), "001122|001122|001122|001122");
}

}  // namespace
}  // namespace Quarvex
