#include "ml/TotalSegmentatorLogic.h"

#include "SegmentationScene.h"
#include "ml/LabelNameMatching.h"
#include "support/EventLoop.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Quarvex;
using Testing::SegmentationScene;
using Logic = TotalSegmentatorLogic;

namespace {

const std::string kThreshold = std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx";

/// Runs the prediction in place, as the page's background runner would.
void runInPlace(const std::function<void(Progress &)> &work)
{
    Testing::RecordingProgress progress;
    work(progress);
}

/// Waits until every load posted so far has run and its result has been taken.
void waitForLoads(Logic &logic)
{
    Testing::processEventsUntil([&] { return !logic.isLoading(); });
}

std::vector<int> selections(const Logic &logic)
{
    std::vector<int> out;
    for (const auto &row : logic.mappings().rows())
        out.push_back(row.selection);
    return out;
}

class TotalSegmentatorLogicTest : public ::testing::Test
{
protected:
    void TearDown() override { ML::EngineFactory::setEnabledEnginesForTests(std::nullopt); }

    std::unique_ptr<Logic> loaded()
    {
        auto logic = scene.start<Logic>();
        waitForLoads(*logic);
        return logic;
    }

    SegmentationScene scene;
};

}  // namespace

TEST_F(TotalSegmentatorLogicTest, OffersModelsItsEnginesRunByExactExtension)
{
    Testing::installModel(scene.models, "b", Testing::kOrgansConfig, kThreshold, "b.onnx");
    Testing::installModel(scene.models, "a", Testing::kOrgansConfig, kThreshold, "a.pt");
    Testing::installModel(scene.models, "c", Testing::kOrgansConfig, kThreshold, "c.ONNX");
    const bool torch = ML::getCppEngineFactory()->hasEngine("torch");

    auto logic = scene.start<Logic>();
    std::vector<std::string> names;
    for (const auto &model : logic->offeredModels())
        names.push_back(model.name);
    std::vector<std::string> expected{"Organs", "b"};
    if (torch)
        expected.insert(expected.begin(), "a");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(logic->currentModel(), 0);
    EXPECT_TRUE(logic->isLoading());  // the first offered model loads at once
    waitForLoads(*logic);
    EXPECT_TRUE(logic->hasModel());
    EXPECT_EQ(logic->errorMessage(), "");

    // The builtin engine runs no catalogue model: nothing is offered, the text says where to
    // get models, and the tool would not even be registered.
    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin"});
    logic->updateModelSelection();
    EXPECT_TRUE(logic->offeredModels().empty());
    EXPECT_FALSE(logic->hasModel());
    EXPECT_FALSE(logic->mappingEnabled());
    EXPECT_EQ(logic->errorMessage(),
              "An error occurred while retrieving AI Models. Please go to Settings > Application "
              "> AI Models to download required models.");
    const EngineQuery builtinOnly = [](const std::string &name) { return name == "builtin"; };
    const EngineQuery withOnnx = [](const std::string &name) { return name == "onnx"; };
    const EngineQuery withTorch = [](const std::string &name) { return name == "torch"; };
    EXPECT_FALSE(Logic::identity().available(builtinOnly));
    EXPECT_FALSE(Logic::identity().available(EngineQuery()));
    EXPECT_TRUE(Logic::identity().available(withOnnx));
    EXPECT_TRUE(Logic::identity().available(withTorch));
}

TEST_F(TotalSegmentatorLogicTest, AutoFillMapsByWordsAndLobeAlias)
{
    auto logic = loaded();
    ASSERT_TRUE(logic->hasModel());
    EXPECT_EQ(logic->labelNames(),
              (std::vector<std::string>{"liver", "spleen", "lung_upper_lobe_left"}));
    EXPECT_EQ(logic->mappings().layers(), (std::vector<std::string>{"Organs", "Lungs"}));
    const auto &rows = logic->mappings().rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].layerIndex, 0);
    EXPECT_EQ(rows[0].labelValue, 1);
    EXPECT_EQ(rows[0].labelName, "Liver");
    EXPECT_EQ(rows[2].layerIndex, 1);
    EXPECT_EQ(rows[2].labelValue, 3);
    EXPECT_EQ(rows[2].labelName, "Lung ULL");
    EXPECT_FALSE(logic->mappings().runEnabled());

    logic->mappings().autoFill();
    EXPECT_EQ(selections(*logic), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(logic->mappings().runEnabled());

    logic->mappings().ignoreAll();
    EXPECT_EQ(selections(*logic), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(logic->mappings().runEnabled());

    // The per-row fill proposes the nearest name even when another row holds it.
    logic->mappings().setSelection(0, 2);
    logic->mappings().autoFillRow(1);
    EXPECT_EQ(selections(*logic), (std::vector<int>{2, 2, 0}));
    // A name the model lacks leaves the row with no choice, which counts as a choice.
    logic->mappings().setSelectedLabel(0, "kidney");
    logic->mappings().setSelection(1, 0);
    EXPECT_EQ(selections(*logic), (std::vector<int>{-1, 0, 0}));
    EXPECT_TRUE(logic->mappings().runEnabled());

    // Editing the layers rebuilds every row on "Ignore".
    scene.project->signalLayersChanged.emitSignal();
    EXPECT_EQ(selections(*logic), (std::vector<int>{0, 0, 0}));
    EXPECT_FALSE(logic->mappings().runEnabled());
}

TEST(LabelNameMatchingRowsTest, ExactPassThenNearestWithoutSecondChoice)
{
    struct Row
    {
        std::string labelName;
    };
    using Assignment = std::map<std::string, std::string>;
    const auto names = [](const std::map<std::string, Row> &matched) {
        Assignment out;
        for (const auto &[label, row] : matched)
            out[label] = row.labelName;
        return out;
    };
    const struct
    {
        const char *what;
        std::vector<std::string> modelLabels;
        std::vector<Row> rows;
        Assignment expected;
    } cases[] = {
        {"words in any order and case",
         {"kidney_left", "liver"},
         {{"Left Kidney"}, {"Liver"}},
         {{"kidney_left", "Left Kidney"}, {"liver", "Liver"}}},
        {"second equal row gets nothing", {"liver"}, {{"Liver"}, {"Liver"}}, {{"liver", "Liver"}}},
        {"two edits still match", {"spleen", "stomach"}, {{"Splen"}}, {{"spleen", "Splen"}}},
        {"three edits do not", {"spleen"}, {{"Sxlxxn"}}, {}},
        {"subset of a longer name",
         {"aorta", "vertebrae_L1"},
         {{"vertebrae"}},
         {{"vertebrae_L1", "vertebrae"}}},
        {"lobe alias",
         {"lung_upper_lobe_left"},
         {{"Lung ULL"}},
         {{"lung_upper_lobe_left", "Lung ULL"}}},
        {"no model labels", {}, {{"Liver"}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(LabelNameMatching::match(c.modelLabels, c.rows)), c.expected);
    }
    EXPECT_EQ(LabelNameMatching::match(std::vector<std::string>{"liver"}, Row{"Livr"}), "liver");
    EXPECT_EQ(LabelNameMatching::match(std::vector<std::string>{"liver"}, Row{"heart"}), "");
}

TEST_F(TotalSegmentatorLogicTest, RunRemapsChosenLabelsAndUndoRestoresEveryLayer)
{
    auto logic = loaded();
    ASSERT_TRUE(logic->hasModel());
    const std::string organs = scene.voxels(0);
    const std::string lungs = scene.voxels(1);
    EXPECT_EQ(organs, "100010|000000|000000|000000");
    EXPECT_EQ(lungs, "000000|370000|000000|000000");

    logic->mappings().autoFill();
    const Logic::RunOutcome outcome = logic->runModel(runInPlace);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.changedLayers, (std::vector<std::size_t>{0, 1}));
    // Predicted voxels take the row's value, other voxels of that value become 0, the rest
    // (7, which no row maps) stay.
    EXPECT_EQ(scene.voxels(0), "001122|001122|001122|001122");
    EXPECT_EQ(scene.voxels(1), "000000|070000|000000|000000");

    // One level on each layer written; undo on each restores it.
    EXPECT_EQ(scene.levels(), (std::vector<std::string>{"Load", "Automatic Segmentation"}));
    scene.undo->previous();
    EXPECT_EQ(scene.voxels(0), organs);
    scene.project->setActivePixelwise(1);
    EXPECT_EQ(scene.levels(), (std::vector<std::string>{"Load", "Automatic Segmentation"}));
    scene.undo->previous();
    EXPECT_EQ(scene.voxels(1), lungs);
}

// A model may give two of its classes the same name. Each row's choice is the class at its place
// in the list the user picked from, not the first class of that name.
TEST_F(TotalSegmentatorLogicTest, ClassesOfTheSameNameAreTakenByTheirPlaceInTheList)
{
    Testing::installModel(scene.models, "Alike",
                          "engine: onnx\nmodel_file: alike.onnx\n"
                          "labels: {Prediction: [part, part]}\n",
                          kThreshold, "alike.onnx");
    auto logic = scene.start<Logic>();
    waitForLoads(*logic);
    ASSERT_EQ(logic->offeredModels().at(std::size_t(logic->currentModel())).name, "Alike");
    ASSERT_EQ(logic->labelNames(), (std::vector<std::string>{"part", "part"}));

    // Liver takes the second "part" (prediction 2), Spleen the first (prediction 1).
    logic->mappings().setSelection(0, 2);
    logic->mappings().setSelection(1, 1);
    EXPECT_EQ(logic->runModel(runInPlace).error, "");
    EXPECT_EQ(scene.voxels(0), "002211|002211|002211|002211");
}

TEST_F(TotalSegmentatorLogicTest, RunWithoutChoicesOrWithoutModelChangesNothing)
{
    auto logic = loaded();
    ASSERT_TRUE(logic->hasModel());
    const std::string organs = scene.voxels(0);
    int runs = 0;
    const auto counting = [&runs](const std::function<void(Progress &)> &work) {
        ++runs;
        runInPlace(work);
    };
    EXPECT_TRUE(logic->runModel(counting).changedLayers.empty());
    EXPECT_EQ(runs, 1);  // the model ran
    EXPECT_EQ(scene.voxels(0), organs);
    EXPECT_EQ(scene.levels(), std::vector<std::string>{"Load"});

    // A refill releases the model: Run then does nothing at all.
    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin"});
    logic->updateModelSelection();
    logic->mappings().autoFill();
    EXPECT_EQ(logic->runModel(counting).error, "");
    EXPECT_EQ(runs, 1);
}

// The model never predicts lung_upper_lobe_left. The first run maps it onto "Lung ULL" and so
// erases that label's voxel: one level. The second run changes nothing and records nothing, so
// a single undo brings the voxel back.
TEST_F(TotalSegmentatorLogicTest, ARunThatChangesNothingRecordsNoUndoLevel)
{
    auto logic = loaded();
    ASSERT_TRUE(logic->hasModel());
    scene.project->setActivePixelwise(1);
    const std::string lungs = scene.voxels(1);
    logic->mappings().setSelection(2, 3);
    EXPECT_EQ(logic->runModel(runInPlace).changedLayers, std::vector<std::size_t>{1});
    EXPECT_EQ(scene.voxels(1), "000000|070000|000000|000000");
    EXPECT_TRUE(logic->runModel(runInPlace).changedLayers.empty());
    EXPECT_EQ(scene.voxels(1), "000000|070000|000000|000000");
    EXPECT_EQ(scene.levels(), (std::vector<std::string>{"Load", "Automatic Segmentation"}));
    scene.undo->previous();
    EXPECT_EQ(scene.voxels(1), lungs);
}

TEST_F(TotalSegmentatorLogicTest, LoadFailuresLeaveNoModelAndNameTheCause)
{
    const struct
    {
        const char *config;
        const char *error;
    } cases[] = {
        {"engine: onnx\nmodel_file: organs.onnx\nlabels: {Other: [a]}\n",
         "Model configuration is missing the 'Prediction' value"},
        {"engine: onnx\nmodel_file: organs.onnx\n", "The list of labelnames is empty"},
        {"engine: onnx\nmodel_file: organs.onnx\nlabels: {Prediction: []}\n",
         "The list of labelnames is empty"},
        {"engine: onnx\nmodel_file: missing.onnx\nlabels: {Prediction: [a]}\n",
         "Could not load model Organs.yaml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        Testing::installModel(scene.models, "Organs", c.config, kThreshold, "organs.onnx");
        auto logic = loaded();
        EXPECT_FALSE(logic->hasModel());
        EXPECT_EQ(logic->errorMessage(), c.error);
        EXPECT_FALSE(logic->mappingEnabled());
        EXPECT_FALSE(logic->isLoading());
        EXPECT_TRUE(logic->mappings().rows().empty());
        EXPECT_EQ(logic->acknowledgments(), nullptr);
    }
}

TEST_F(TotalSegmentatorLogicTest, LoadsFinishingTogetherKeepTheLaterModel)
{
    Testing::installModel(scene.models, "Zeta",
                          "engine: onnx\nmodel_file: zeta.onnx\nlabels: {Prediction: [a, b]}\n",
                          kThreshold, "zeta.onnx");
    auto logic = loaded();
    ASSERT_EQ(logic->offeredModels().size(), 2u);
    ASSERT_TRUE(logic->hasModel());

    // Both loads run before the GUI thread takes the first delivery: that one takes the later
    // model, and the second finds the slot empty.
    logic->selectModel(0);
    logic->selectModel(1);
    QMetaObject::invokeMethod(
        logic->modelLoader(), [] {}, Qt::BlockingQueuedConnection);
    waitForLoads(*logic);
    EXPECT_TRUE(logic->hasModel());
    EXPECT_EQ(logic->errorMessage(), "");
    EXPECT_EQ(logic->labelNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(logic->mappingEnabled());
}
