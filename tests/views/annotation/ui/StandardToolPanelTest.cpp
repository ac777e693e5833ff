#include "tools/framework/ui/StandardToolPanel.h"

#include "PageFixture.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/TestPages.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// Two registered tools for the duration of a test.
struct RegisteredTools
{
    CallLog log;
    RegisteredTools()
    {
        AnnotationActionHelpers::clearRegisteredActions();
        for (const char *name : {"Brush", "Erase"})
            AnnotationActionHelpers::registerAction(
                [this, name](bool) { return std::make_unique<RecordingAction>(name, &log); }, 1);
    }
    ~RegisteredTools() { AnnotationActionHelpers::clearRegisteredActions(); }
};

}  // namespace

// An empty dataset opened while the 3D label opacity stands at its maximum starts at half of
// it, and the 3D view draws its label surfaces at that opacity.
TEST(StandardToolPanel, EmptyDatasetsStartAtHalfTheLabelOpacityIn3D)
{
    auto project = pageProject(8, 1);
    AnnotationView page(*project, nullptr, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    control<QSlider>(page, "LabelOpacitySlider3D")->setValue(100);
    loadPageDataSet(*project, 8, 1);
    EXPECT_EQ(control<QSlider>(page, "LabelOpacitySlider3D")->value(), 50);
    SharedImageSet &labelMap = *project->currentDataSet()->pixelwise()->labelMap();
    ASSERT_NE(GUI::CpuVolumeRenderer::labelsFor(labelMap), nullptr);
    EXPECT_FLOAT_EQ(float(GUI::CpuVolumeRenderer::labelsFor(labelMap)->opacity), 0.5f);
}

// Through the shell's panel factory the page hosts the framework's panel, which gets the loaded
// dataset and the tool keys the page leaves alone.
TEST(StandardToolPanel, PageWithTheFactoryHostsTheFrameworkPanel)
{
    RegisteredTools tools;
    auto project = pageProject(8, 1);
    AnnotationView page(*project, nullptr, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1000, 640);

    auto *panel = dynamic_cast<AnnotationPanel *>(page.findChild<QWidget *>("AnnotationToolPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(control<QWidget>(page, "SidePanelContainer")->isAncestorOf(panel));
    ASSERT_EQ(panel->controller().actions().size(), 2u);

    loadPageDataSet(*project, 8, 1);
    EXPECT_EQ(panel->controller().currentDataSet(), project->currentDataSet());

    // F2 on the views picks the second tool, through the page's routing.
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget"), &f2);
    EXPECT_EQ(panel->controller().currentIndex(), 1);
    EXPECT_EQ(panel->controller().chooserRow(), 1);

    ASSERT_TRUE(project->unloadCurrentDataSet());
    EXPECT_EQ(panel->controller().currentDataSet(), nullptr);
}

// The page builds no tool panel of its own: without a factory it has none, and it still loads
// datasets and draws their labels with its own controls.
TEST(StandardToolPanel, PageWithoutFactoryHasNoToolPanel)
{
    RegisteredTools tools;
    auto project = pageProject(8, 1);
    AnnotationView page(*project, nullptr, {}, false);
    EXPECT_EQ(page.toolPanel(), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>("AnnotationToolPanel"), nullptr);

    loadPageDataSet(*project, 8, 1);
    control<QCheckBox>(page, "LabelsVisible2D")->setChecked(true);
    control<QCheckBox>(page, "LabelsVisible2D")->setChecked(false);
    SharedImageSet &labelMap = *project->currentDataSet()->pixelwise()->labelMap();
    const auto *labels = labelMap.components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    EXPECT_FALSE(labels->labelConfigs().at(1).visible2d);
    EXPECT_TRUE(labels->labelConfigs().at(1).visible3d);
}

// The tools' shared label display and the page's controls follow each other both ways.
TEST(StandardToolPanel, SharedLabelDisplayAndPageControlsFollowEachOther)
{
    auto project = pageProject(8, 1);
    AnnotationView page(*project, nullptr, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    auto *panel = dynamic_cast<AnnotationPanel *>(page.findChild<QWidget *>("AnnotationToolPanel"));
    ASSERT_NE(panel, nullptr);
    AnnotationActionSharedState &shared = panel->sharedState();
    std::vector<bool> related;
    shared.relatedLabelMapVisible.connect([&](bool v) { related.push_back(v); });
    loadPageDataSet(*project, 8, 1);
    auto *labelsVisible2D = control<QCheckBox>(page, "LabelsVisible2D");
    auto *slider2DWidget = control<QWidget>(page, "Slider2DWidget");
    auto *labelOpacitySlider3D = control<QSlider>(page, "LabelOpacitySlider3D");
    auto *labelOpacityValue3D = control<QLabel>(page, "LabelOpacityValue3D");
    auto *showRelatedLabelMapCheckBox = control<QCheckBox>(page, "ShowRelatedLabelMapCheckBox");

    // A tool hides the 2D labels and lowers the 3D opacity: the controls show it.
    shared.labelMap.globalVisibility2D = false;
    shared.labelMap.globalOpacity3D = 0.3f;
    shared.labelMap.changed.emitSignal();
    EXPECT_FALSE(labelsVisible2D->isChecked());
    EXPECT_FALSE(slider2DWidget->isEnabled());
    EXPECT_EQ(labelOpacitySlider3D->value(), 30);
    EXPECT_EQ(labelOpacityValue3D->text(), "30%");

    // ... and the label map the views draw: hidden in 2D, its 3D surfaces at 30 %.
    SharedImageSet &labelMap = *project->currentDataSet()->pixelwise()->labelMap();
    const auto *labels = labelMap.components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    EXPECT_FALSE(labels->labelConfigs().at(1).visible2d);
    EXPECT_TRUE(labels->labelConfigs().at(1).visible3d);
    ASSERT_NE(GUI::CpuVolumeRenderer::labelsFor(labelMap), nullptr);
    EXPECT_FLOAT_EQ(float(GUI::CpuVolumeRenderer::labelsFor(labelMap)->opacity), 0.3f);

    // The page's controls reach the tools' state and the label map.
    labelsVisible2D->setChecked(true);
    labelOpacitySlider3D->setValue(80);
    EXPECT_TRUE(shared.labelMap.globalVisibility2D);
    EXPECT_FLOAT_EQ(shared.labelMap.globalOpacity3D, 0.8f);
    EXPECT_TRUE(labels->labelConfigs().at(1).visible2d);
    EXPECT_FLOAT_EQ(float(GUI::CpuVolumeRenderer::labelsFor(labelMap)->opacity), 0.8f);

    // The related label-map box tells the tools.
    showRelatedLabelMapCheckBox->setEnabled(true);
    showRelatedLabelMapCheckBox->click();
    ASSERT_FALSE(related.empty());
    EXPECT_TRUE(related.back());
}
