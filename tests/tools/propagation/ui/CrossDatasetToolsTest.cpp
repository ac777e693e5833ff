// The import, related-data and template-deformation tools as a user reaches them: in the tool
// panel's chooser where they are offered, worked through their pages, answered through the
// message boxes.
#include "../CrossDatasetScene.h"
#include "../CubeMesh.h"
#include "../SequenceScene.h"
#include "VindraResources.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelMappingsWidget.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/propagation/ui/ImportAction.h"
#include "tools/propagation/ui/RelatedDataAction.h"
#include "tools/propagation/ui/TemplateDeformationAction.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// A tool panel over a project's loaded dataset, with every tool the library provides.
struct Panel
{
    GUI::RadiologyDisplay display;
    std::unique_ptr<AnnotationPanel> panel;

    Panel(Project &project, DataSet &dataSet, bool singleImage)
    {
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(project, DisplayWidgetMultiAdapter(&display),
                                                  nullptr, false, singleImage, nullptr);
        panel->dataLoaded(dataSet);
    }
    ~Panel()
    {
        panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }
    QStringList offered() const
    {
        QStringList texts;
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            texts << chooser->itemText(i);
        return texts;
    }
    template <class T> T *choose(const QString &text)
    {
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (entry.text == text)
                return dynamic_cast<T *>(entry.action.get());
        return nullptr;
    }
};

/// While a read waits at the gate (the `reads`-th to arrive), runs `whileHeld` from the event
/// loop, which the GUI thread keeps running during the read; then `start()` starts the read.
/// `whileHeld` must open the gate or cancel the read.
void duringHeldRead(GatedReads &gate, int reads, QObject *context,
                    const std::function<void()> &whileHeld, const std::function<void()> &start)
{
    QMetaObject::invokeMethod(
        context,
        [&] {
            processEventsUntil([&] { return gate.arrived() >= reads; });
            whileHeld();
        },
        Qt::QueuedConnection);
    start();
}

/// Cancels the read behind the progress box on `owner` (a page's control); opens the gate when
/// there is none, so that the test fails instead of hanging.
bool cancelFromTheProgressBox(QWidget *owner, GatedReads &gate)
{
    auto *box = owner->findChild<ProgressDialog *>();
    if (!box) {
        gate.open();
        return false;
    }
    box->reject();  // what its Cancel does
    return true;
}

/// Two discs on one grid, "A" loaded under a panel and "B" labelled (its disc 6 mm right of
/// the centre and 4 mm up, around pixel (38, 27)), whose image reads wait at the gate; with
/// `related` B is A's related dataset.
struct HeldReadScene
{
    CrossDatasetScene scene;
    GatedReads gate;
    std::unique_ptr<Panel> panel;

    explicit HeldReadScene(bool related)
        : scene(discs())
    {
        if (related) {
            EXPECT_TRUE(
                scene.record("A").addRelatedData({scene.record("B").identifier(), std::nullopt}));
        }
        gate.hold(scene.record("B"));
        panel = std::make_unique<Panel>(*scene.project, scene.load("A"), false);
    }
    static std::vector<CrossDatasetScene::Disc> discs()
    {
        CrossDatasetScene::Disc mine;
        mine.name = "A";
        CrossDatasetScene::Disc other = mine;
        other.name = "B";
        other.centre = {6, -4};
        other.labelled = true;
        return {mine, other};
    }
};

}  // namespace

TEST(CrossDatasetTools, EachToolIsOfferedWhereItBelongs)
{
    CrossDatasetScene::Disc a;
    a.name = "A";
    a.labelled = true;
    CrossDatasetScene::Disc b = a;
    b.name = "B";
    CrossDatasetScene s({a, b});
    DataSet &dataSet = s.load("A");
    {
        Panel main(*s.project, dataSet, false);
        const QStringList offered = main.offered();
        for (const char *tool : {"Import", "Related Data", "Template Deformation"})
            EXPECT_TRUE(offered.contains(tool)) << tool;
        // The template tool comes right after the related-data tool.
        EXPECT_EQ(offered.indexOf("Template Deformation"), offered.indexOf("Related Data") + 1);
    }
    {
        Panel single(*s.project, dataSet, true);
        const QStringList offered = single.offered();
        EXPECT_TRUE(offered.contains("Import"));
        EXPECT_FALSE(offered.contains("Related Data"));
        EXPECT_FALSE(offered.contains("Template Deformation"));
    }
}

TEST(ImportTool, AMeshChosenOnThePageIsAppliedToTheLabelMap)
{
    SequenceScene s(3);
    Panel p(*s.project, *s.dataSet, false);
    auto *tool = p.choose<ImportAction>("Import");
    ASSERT_NE(tool, nullptr) << "Import is not in the tool chooser";
    QTemporaryDir folder;
    const QString path = folder.filePath("cube.stl");
    ASSERT_TRUE(writeCube(path, {-10, -10, -5}, {10, 10, 5}));
    {
        FileDialogAnswers answers;
        answers.choose(path);
        control<QPushButton>(tool->page(), "SelectFile")->click();
    }
    ASSERT_NE(control<LabelMappingsWidget>(tool->page(), "mappingWidget"), nullptr);
    ASSERT_EQ(control<LabelMappingsWidget>(tool->page(), "mappingWidget")->rows().size(), 1u);
    ASSERT_TRUE(control<QPushButton>(tool->page(), "ImportButton")->isEnabled());
    control<QPushButton>(tool->page(), "ImportButton")->click();
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s.labelMap().mem(f)->valueAt(31, 31, 0), 1.0) << f;
        EXPECT_EQ(s.labelMap().mem(f)->valueAt(10, 32, 0), 0.0) << f;
    }
    EXPECT_FALSE(control<QPushButton>(tool->page(), "ImportButton")->isEnabled());

    // One undo step brings the disc back on frame 0.
    p.panel->sharedState().undo.previous();
    EXPECT_EQ(s.labelMap().mem(0)->valueAt(10, 32, 0), 1.0);
    EXPECT_EQ(s.labelMap().mem(0)->valueAt(31, 31, 0), 0.0);
}

TEST(ImportTool, ApplyingAnnotationsOverTheLayersOwnAsksFirst)
{
    SequenceScene s(3);
    s.annotations().add(0, {0, Eigen::Vector3d(1, 2, 0)});
    const DataSet::AnnotationFrames existing = s.annotations().data();
    Panel p(*s.project, *s.dataSet, false);
    auto *tool = p.choose<ImportAction>("Import");
    ASSERT_NE(tool, nullptr);
    tool->importLogic().loadAnnotations({{{0, Eigen::Vector3d(5, 5, 0)}}, {}, {}});
    ASSERT_TRUE(control<QPushButton>(tool->page(), "ApplyAnnotationsButton")->isEnabled());

    ModalResponder::instance()->pressButton("Replace existing geometric annotations?", "&No");
    control<QPushButton>(tool->page(), "ApplyAnnotationsButton")->click();
    EXPECT_EQ(s.annotations().data(), existing);
    EXPECT_TRUE(control<QPushButton>(tool->page(), "ApplyAnnotationsButton")->isEnabled());

    ModalResponder::instance()->pressButton("Replace existing geometric annotations?", "&Yes");
    control<QPushButton>(tool->page(), "ApplyAnnotationsButton")->click();
    ASSERT_EQ(s.annotations().data()[0].size(), 1u);
    EXPECT_EQ(s.annotations().data()[0][0].geometry,
              GeometricAnnotation({0, Eigen::Vector3d(5, 5, 0)}).geometry);
    EXPECT_FALSE(control<QPushButton>(tool->page(), "ApplyAnnotationsButton")->isEnabled());
}

TEST(TemplateDeformationTool, TheTemplateIsReadOnAWorkerAndTheReadCanBeCancelled)
{
    HeldReadScene s(false);
    GatedReads &gate = s.gate;
    auto *tool = s.panel->choose<TemplateDeformationAction>("Template Deformation");
    ASSERT_NE(tool, nullptr);
    ASSERT_EQ(control<QComboBox>(tool->page(), "comboBoxTemplate")->currentText(), "B");

    // Load Template while the read is held: the page's events run meanwhile, and the progress
    // box over the button cancels the read, which leaves no template.
    bool loadingShown = false, canceled = false;
    duringHeldRead(
        gate, 1, tool->page(),
        [&] {
            loadingShown = tool->templateLogic().loading();
            canceled = cancelFromTheProgressBox(
                control<QPushButton>(tool->page(), "ButtonLoadTemplate"), gate);
        },
        [&] { control<QPushButton>(tool->page(), "ButtonLoadTemplate")->click(); });
    EXPECT_TRUE(loadingShown);
    ASSERT_TRUE(canceled) << "no progress box over Load Template";
    EXPECT_EQ(gate.canceled(), 1);
    EXPECT_EQ(tool->templateLogic().templateImage(), nullptr);
    EXPECT_FALSE(control<QPushButton>(tool->page(), "ButtonApply")->isEnabled());

    // Again, the read let through: the template arrives with its labels.
    duringHeldRead(
        gate, 2, tool->page(), [&] { gate.open(); },
        [&] { control<QPushButton>(tool->page(), "ButtonLoadTemplate")->click(); });
    EXPECT_FALSE(gate.readOnGuiThread());
    EXPECT_FALSE(tool->templateLogic().loading());
    ASSERT_NE(tool->templateLogic().templateLabelMap(), nullptr);
    const MemImage &labels = *tool->templateLogic().templateLabelMap()->mem(0);
    EXPECT_EQ(labels.valueAt(38, 27, 0), 1.0);
    EXPECT_EQ(labels.valueAt(20, 31, 0), 0.0);
    EXPECT_TRUE(control<QPushButton>(tool->page(), "ButtonApply")->isEnabled());
}

TEST(RelatedDataTool, TheRelatedDatasetIsReadOnAWorkerAndTheReadCanBeCancelled)
{
    HeldReadScene s(true);
    GatedReads &gate = s.gate;
    DataSet &dataSet = s.scene.current();
    auto *tool = s.panel->choose<RelatedDataAction>("Related Data");
    ASSERT_NE(tool, nullptr);
    QListWidget *list = control<QListWidget>(tool->page(), "RelatedDataListWidget");
    ASSERT_EQ(list->count(), 1);

    // Choosing the entry while its read is held, then cancelling it: nothing is chosen.
    bool canceled = false;
    duringHeldRead(
        gate, 1, list, [&] { canceled = cancelFromTheProgressBox(list, gate); },
        [&] { list->setCurrentRow(0); });
    ASSERT_TRUE(canceled) << "no progress box over the list";
    EXPECT_EQ(gate.canceled(), 1);
    EXPECT_EQ(tool->relatedLogic().selectedRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(dataSet.relatedImage(), nullptr);

    // Chosen again and let through: the related image and its labels arrive.
    duringHeldRead(
        gate, 2, list, [&] { gate.open(); }, [&] { list->setCurrentRow(0); });
    EXPECT_FALSE(gate.readOnGuiThread());
    EXPECT_EQ(tool->relatedLogic().selectedRow(), 0);
    ASSERT_NE(dataSet.relatedImage(), nullptr);
    ASSERT_NE(tool->relatedLogic().relatedLabelMap(), nullptr);
    EXPECT_EQ(tool->relatedLogic().relatedLabelMap()->mem(0)->valueAt(38, 27, 0), 1.0);
    EXPECT_TRUE(control<QPushButton>(tool->page(), "CopyRelatedLabelsButton")->isEnabled());
}
