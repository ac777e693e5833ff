/*
 * Works the automatic segmentation tool through the widgets of the annotation panel: which engines
 * make it available, how a loaded model fills the mapping rows, what a run writes, and what the
 * page shows when a model cannot be loaded. Engines and models are set up before open(), which
 * registers the tools and builds the panel; choose() then selects the tool and waits for its first
 * model load.
 */
#include "SegmentationPanel.h"
#include "support/Controls.h"

#include <Quarvex/ML/Engine.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace Quarvex;
using Testing::control;
using Testing::SegmentationPanel;

namespace {

class TotalSegmentatorActionTest : public ::testing::Test
{
protected:
    // The engine list is static and would carry over into later tests, so it is reset after each
    // test, also after one that failed.
    void TearDown() override { ML::EngineFactory::setEnabledEnginesForTests(std::nullopt); }

    QStringList rowTexts(const TotalSegmentatorAction &action) const
    {
        QStringList texts;
        for (const QComboBox *box : action.rowComboBoxes())
            texts << box->currentText();
        return texts;
    }

    SegmentationPanel p;
};

}  // namespace

TEST_F(TotalSegmentatorActionTest, ChooserOffersTheToolOnlyWithAnEngineForModels)
{
    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin"});
    p.open();
    EXPECT_FALSE(p.offered(SegmentationPanel::kTool));

    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"onnx", "builtin"});
    // open() clears and registers the tools again, so this second call decides anew with the onnx
    // engine enabled.
    p.open();
    EXPECT_TRUE(p.offered(SegmentationPanel::kTool));
}

TEST_F(TotalSegmentatorActionTest, PageLoadsAutoFillsAndRunsIntoTheLabelMaps)
{
    p.open();
    TotalSegmentatorAction *action = p.choose();
    ASSERT_NE(action, nullptr);
    auto *models = control<QComboBox>(*p.panel, "modelComboBox");
    auto *run = control<QPushButton>(*p.panel, "runButton");
    EXPECT_EQ(models->count(), 1);
    EXPECT_EQ(models->currentText(), "Organs");
    EXPECT_TRUE(control<QLabel>(*p.panel, "errorLabel")->isHidden());
    EXPECT_TRUE(control<QGroupBox>(*p.panel, "mappingGroupBox")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(*p.panel, "acknowledgmentButton")->isEnabled());
    // The model is loaded, but with all rows on "Ignore" there is nothing to write, so running
    // stays locked until a row names a label.
    EXPECT_FALSE(run->isEnabled());
    ASSERT_EQ(rowTexts(*action), (QStringList{"Ignore", "Ignore", "Ignore"}));

    control<QPushButton>(*p.panel, "autoFillButton")->click();
    EXPECT_EQ(rowTexts(*action), (QStringList{"liver", "spleen", "lung_upper_lobe_left"}));
    EXPECT_TRUE(run->isEnabled());

    // A row chosen by hand reaches the logic; the run writes what the rows show.
    action->rowComboBoxes()[2]->setCurrentIndex(0);
    // The voxels are read directly after the click, so the run has to be complete when click()
    // returns.
    run->click();
    EXPECT_EQ(p.s.voxels(0), "001122|001122|001122|001122");
    EXPECT_EQ(p.s.voxels(1), "000000|370000|000000|000000");

    control<QPushButton>(*p.panel, "ignoreAllButton")->click();
    EXPECT_EQ(rowTexts(*action), (QStringList{"Ignore", "Ignore", "Ignore"}));
    EXPECT_FALSE(run->isEnabled());
}

TEST_F(TotalSegmentatorActionTest, FailedLoadShowsItsTextAndLocksTheMapping)
{
    // Installed under the name of the scene's own model and before open(), so the tool's first
    // load meets this configuration, whose labels have no 'Prediction' group.
    Testing::installModel(p.s.models, "Organs",
                          "engine: onnx\nmodel_file: organs.onnx\nlabels: {Other: [a]}\n",
                          std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", "organs.onnx");
    p.open();
    TotalSegmentatorAction *action = p.choose();
    ASSERT_NE(action, nullptr);
    auto *error = control<QLabel>(*p.panel, "errorLabel");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), "Model configuration is missing the 'Prediction' value");
    EXPECT_FALSE(control<QGroupBox>(*p.panel, "mappingGroupBox")->isEnabled());
    EXPECT_FALSE(control<QPushButton>(*p.panel, "acknowledgmentButton")->isEnabled());
    // The model box stays usable so that another model can be chosen. choose() also waits for it
    // to be enabled, after a failed load as well.
    EXPECT_TRUE(control<QComboBox>(*p.panel, "modelComboBox")->isEnabled());
    EXPECT_TRUE(action->rowComboBoxes().empty());
}

TEST_F(TotalSegmentatorActionTest, ModelThatFailsToLoadTakesTheRowsOffThePage)
{
    Testing::installModel(p.s.models, "Zeta",
                          "engine: onnx\nmodel_file: zeta.onnx\nlabels: {Other: [a]}\n",
                          std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", "zeta.onnx");
    p.open();
    TotalSegmentatorAction *action = p.choose();
    ASSERT_NE(action, nullptr);
    auto *models = control<QComboBox>(*p.panel, "modelComboBox");
    auto *rows = control<QScrollArea>(*p.panel, "mappingScrollArea");
    ASSERT_EQ(models->currentText(), "Organs");
    // The search covers only the scroll area, so the model box is not counted: one box for each of
    // the three labels.
    EXPECT_EQ(rows->findChildren<QComboBox *>().size(), 3u);

    // Index 1 is Zeta, listed after Organs. The box being enabled again marks the end of the load,
    // as in choose().
    models->setCurrentIndex(1);
    Testing::processEventsUntil([models] { return models->isEnabled(); });
    EXPECT_EQ(control<QLabel>(*p.panel, "errorLabel")->text(),
              "Model configuration is missing the 'Prediction' value");
    // No row of the previous model stays on show under the error.
    EXPECT_TRUE(rows->findChildren<QComboBox *>().empty());
    // findChildren also returns hidden widgets, so the old rows have to be gone from the scroll
    // area and not merely hidden.
    EXPECT_TRUE(rows->findChildren<QLabel *>().empty());
}
