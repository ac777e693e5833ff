#include "SegmentationPanel.h"

#include <Quarvex/ML/Engine.h>

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace Quarvex;
using Testing::SegmentationPanel;

namespace {

class TotalSegmentatorActionTest : public ::testing::Test
{
protected:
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
    p.open();
    EXPECT_TRUE(p.offered(SegmentationPanel::kTool));
}

TEST_F(TotalSegmentatorActionTest, PageLoadsAutoFillsAndRunsIntoTheLabelMaps)
{
    p.open();
    TotalSegmentatorAction *action = p.choose();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->modelComboBox()->count(), 1);
    EXPECT_EQ(action->modelComboBox()->currentText(), "Organs");
    EXPECT_TRUE(action->errorLabel()->isHidden());
    EXPECT_TRUE(action->mappingGroupBox()->isEnabled());
    EXPECT_TRUE(action->acknowledgmentButton()->isEnabled());
    EXPECT_FALSE(action->runButton()->isEnabled());
    ASSERT_EQ(rowTexts(*action), (QStringList{"Ignore", "Ignore", "Ignore"}));

    action->mappingGroupBox()->findChild<QPushButton *>("autoFillButton")->click();
    EXPECT_EQ(rowTexts(*action), (QStringList{"liver", "spleen", "lung_upper_lobe_left"}));
    EXPECT_TRUE(action->runButton()->isEnabled());

    // A row chosen by hand reaches the logic; the run writes what the rows show.
    action->rowComboBoxes()[2]->setCurrentIndex(0);
    action->runButton()->click();
    EXPECT_EQ(p.s.voxels(0), "001122|001122|001122|001122");
    EXPECT_EQ(p.s.voxels(1), "000000|370000|000000|000000");

    action->mappingGroupBox()->findChild<QPushButton *>("ignoreAllButton")->click();
    EXPECT_EQ(rowTexts(*action), (QStringList{"Ignore", "Ignore", "Ignore"}));
    EXPECT_FALSE(action->runButton()->isEnabled());
}

TEST_F(TotalSegmentatorActionTest, FailedLoadShowsItsTextAndLocksTheMapping)
{
    Testing::installModel(p.s.models, "Organs",
                          "engine: onnx\nmodel_file: organs.onnx\nlabels: {Other: [a]}\n",
                          std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", "organs.onnx");
    p.open();
    TotalSegmentatorAction *action = p.choose();
    ASSERT_NE(action, nullptr);
    EXPECT_FALSE(action->errorLabel()->isHidden());
    EXPECT_EQ(action->errorLabel()->text(),
              "Model configuration is missing the 'Prediction' value");
    EXPECT_FALSE(action->mappingGroupBox()->isEnabled());
    EXPECT_FALSE(action->acknowledgmentButton()->isEnabled());
    EXPECT_TRUE(action->modelComboBox()->isEnabled());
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
    ASSERT_EQ(action->modelComboBox()->currentText(), "Organs");
    EXPECT_EQ(action->mappingScrollArea()->findChildren<QComboBox *>().size(), 3u);

    action->modelComboBox()->setCurrentIndex(1);
    Testing::processEventsUntil([action] { return action->modelComboBox()->isEnabled(); });
    EXPECT_EQ(action->errorLabel()->text(),
              "Model configuration is missing the 'Prediction' value");
    // No row of the previous model stays on show under the error.
    EXPECT_TRUE(action->mappingScrollArea()->findChildren<QComboBox *>().empty());
    EXPECT_TRUE(action->mappingScrollArea()->findChildren<QLabel *>().empty());
}
