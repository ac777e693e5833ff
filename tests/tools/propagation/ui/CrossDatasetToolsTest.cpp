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
#include "tools/framework/UndoLogic.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelMappingsWidget.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/propagation/ui/ImportAction.h"
#include "tools/propagation/ui/RelatedDataAction.h"
#include "tools/propagation/ui/TemplateDeformationAction.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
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

namespace {

/// A disc dataset of the template tests: `radius` mm around (x, y) mm from the centre.
CrossDatasetScene::Disc templateDisc(const char *name, double x, double y, double radius,
                                     bool labelled)
{
    CrossDatasetScene::Disc d;
    d.name = name;
    d.centre = {x, y};
    d.radius = radius;
    d.labelled = labelled;
    return d;
}

/// The template tool's page in a panel over "A" of these discs.
struct TemplateScene
{
    CrossDatasetScene scene;
    std::unique_ptr<Panel> panel;
    TemplateDeformationAction *tool = nullptr;

    explicit TemplateScene(const std::vector<CrossDatasetScene::Disc> &discs)
        : scene(discs)
    {
        panel = std::make_unique<Panel>(*scene.project, scene.load("A"), false);
        tool = panel->choose<TemplateDeformationAction>("Template Deformation");
        EXPECT_NE(tool, nullptr) << "Template Deformation is not in the tool chooser";
    }
    template <class T> T *page(const char *name) const { return control<T>(tool->page(), name); }
    /// Loads the template chosen under this name, as the user does.
    void load(const QString &name) const
    {
        page<QComboBox>("comboBoxTemplate")->setCurrentText(name);
        page<QPushButton>("ButtonLoadTemplate")->click();
    }
    /// In how many of the views that take the dataset's image the set is shown.
    int shownIn(const SharedImageSet *set) const
    {
        int views = 0;
        for (const InteractiveViewAdapter &view :
             DisplayWidgetMultiAdapter(&panel->display).views()) {
            const std::vector<SharedImageSet *> shown = view.visibleData();
            views += view.acceptsData(*scene.current().image())
                     && std::find(shown.begin(), shown.end(), set) != shown.end();
        }
        return views;
    }
    /// The views that take the dataset's image (those the tool shows the template in).
    int views() const
    {
        int views = 0;
        for (const InteractiveViewAdapter &view :
             DisplayWidgetMultiAdapter(&panel->display).views())
            views += view.acceptsData(*scene.current().image());
        return views;
    }
    /// What the first view shows.
    std::vector<SharedImageSet *> shownInFirstView() const
    {
        return panel->display.view(0)->visibleData();
    }
    /// The names of the panel's undo levels of the active layer, oldest first.
    std::vector<std::string> levels() const
    {
        std::vector<std::string> names;
        const auto *undo = dynamic_cast<UndoLogic *>(panel->panel->sharedState().undo.undoAction);
        if (const UndoHistory::LayerUndo *layer = undo ? undo->history().activeLayer() : nullptr)
            for (const auto &level : layer->recorder->levels())
                names.push_back(level.name);
        return names;
    }
    /// The pixels of the current label map with label 1.
    int labelledPixels() const
    {
        const std::vector<uint8_t> all = scene.labels(0);
        return int(std::count(all.begin(), all.end(), uint8_t(1)));
    }
};

}  // namespace

// The two switches show and hide the template's image and labels in every view of the image;
// the dataset's own labels stay hidden meanwhile, and the switches are kept in the settings.
TEST(TemplateDeformationTool, TheSwitchesShowAndHideTheTemplatesImageAndLabels)
{
    TemplateScene s({templateDisc("A", 8, 2, 8, true), templateDisc("B", -8, 2, 8, true)});
    QCheckBox *image = s.page<QCheckBox>("ShowTemplateImage");
    QCheckBox *labels = s.page<QCheckBox>("ShowTemplateLabels");
    EXPECT_FALSE(image->isEnabled()) << "nothing to show before a template is loaded";
    s.load("B");
    const SharedImageSet *templateImage = s.tool->templateLogic().templateImage();
    const SharedImageSet *templateLabels = s.tool->templateLogic().templateLabelMap();
    ASSERT_NE(templateImage, nullptr);
    const int views = s.views();
    ASSERT_GT(views, 0);
    ASSERT_TRUE(image->isEnabled());
    EXPECT_FALSE(image->isChecked());
    EXPECT_TRUE(labels->isChecked());
    EXPECT_EQ(s.shownIn(templateImage), 0);
    EXPECT_EQ(s.shownIn(templateLabels), views);
    EXPECT_EQ(s.shownIn(&s.scene.labelMap()), 0);

    image->click();
    EXPECT_EQ(s.shownIn(templateImage), views);
    labels->click();
    EXPECT_EQ(s.shownIn(templateLabels), 0);
    EXPECT_EQ(s.shownIn(templateImage), views);
    EXPECT_EQ(s.shownIn(&s.scene.labelMap()), 0);
    Properties stored("Template Deformation");
    s.tool->configuration(&stored);
    EXPECT_EQ(stored.param<int32_t>("showTemplateImage", -1), 1);
    EXPECT_EQ(stored.param<int32_t>("showTemplateLabels", -1), 0);

    image->click();
    labels->click();
    EXPECT_EQ(s.shownIn(templateImage), 0);
    EXPECT_EQ(s.shownIn(templateLabels), views);
}

// Loading a second template replaces the first in the views and on the page.
TEST(TemplateDeformationTool, ASecondTemplateReplacesTheFirst)
{
    // B's disc lies left of the centre, C's right of it (around pixels (23, 33) and (43, 33)).
    TemplateScene s({templateDisc("A", 0, 2, 8, false), templateDisc("B", -10, 2, 8, true),
                     templateDisc("C", 10, 2, 8, true)});
    s.page<QCheckBox>("ShowTemplateImage")->setChecked(true);
    s.load("B");
    ASSERT_EQ(s.tool->templateLogic().templateRecord(), &s.scene.record("B"));
    EXPECT_EQ(s.tool->templateLogic().templateLabelMap()->mem(0)->valueAt(23, 33, 0), 1.0);
    EXPECT_EQ(s.shownInFirstView().size(), 2u);

    s.load("C");
    ASSERT_EQ(s.tool->templateLogic().templateRecord(), &s.scene.record("C"));
    SharedImageSet *image = s.tool->templateLogic().templateImage();
    SharedImageSet *labels = s.tool->templateLogic().templateLabelMap();
    EXPECT_EQ(labels->mem(0)->valueAt(43, 33, 0), 1.0);
    EXPECT_EQ(labels->mem(0)->valueAt(23, 33, 0), 0.0);
    // Only C's image and labels are shown: B's left the views when C's came.
    EXPECT_EQ(s.shownInFirstView(), (std::vector<SharedImageSet *>{image, labels}));
    EXPECT_EQ(s.shownIn(labels), s.views());
    EXPECT_EQ(s.page<QLabel>("LabelCurrentTemplate")->text(),
              "<b>Current Template</b>&nbsp;&nbsp;&nbsp;C");
}

// Deleting the loaded template's dataset drops the template at once: it leaves the views (the
// dataset's own labels come back), the list and the page, and nothing can be accepted.
TEST(TemplateDeformationTool, DeletingTheTemplatesDatasetUnloadsIt)
{
    TemplateScene s({templateDisc("A", 0, 2, 8, false), templateDisc("B", -10, 2, 8, true),
                     templateDisc("C", 10, 2, 8, true)});
    s.page<QCheckBox>("ShowTemplateImage")->setChecked(true);
    s.load("B");
    ASSERT_NE(s.tool->templateLogic().templateImage(), nullptr);
    ASSERT_EQ(s.shownInFirstView().size(), 2u);
    ASSERT_TRUE(s.page<QPushButton>("ButtonApply")->isEnabled());

    ASSERT_TRUE(s.scene.project->deleteDescriptors({&s.scene.record("B")}));
    EXPECT_EQ(s.tool->templateLogic().templateImage(), nullptr);
    EXPECT_EQ(s.tool->templateLogic().templateRecord(), nullptr);
    EXPECT_EQ(s.shownInFirstView(), (std::vector<SharedImageSet *>{&s.scene.labelMap()}));
    EXPECT_FALSE(s.page<QLabel>("LabelCurrentTemplate")->isVisibleTo(s.tool->page()));
    EXPECT_FALSE(s.page<QPushButton>("ButtonApply")->isEnabled());
    QComboBox *list = s.page<QComboBox>("comboBoxTemplate");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0), "C");
}

// Accepting after a deformable registration takes the labels as the deformation carried them:
// the template's small disc grows towards the larger disc of the dataset, where accepting the
// same template without the registration gives the small disc.
TEST(TemplateDeformationTool, AcceptingAfterADeformableRegistrationBakesTheDeformation)
{
    // The dataset's disc has a radius of 13 mm, the template's 7 mm, both at the centre.
    TemplateScene s({templateDisc("A", 0, 0, 13, false), templateDisc("B", 0, 0, 7, true)});
    s.load("B");
    s.page<QPushButton>("ButtonApply")->click();
    const std::vector<uint8_t> undeformed = s.scene.labels(0);
    const int undeformedPixels = s.labelledPixels();
    const double undeformedDice = s.scene.dice(templateDisc("A", 0, 0, 13, true));
    ASSERT_GT(undeformedPixels, 0);
    s.panel->panel->sharedState().undo.previous();
    ASSERT_EQ(s.labelledPixels(), 0);

    s.load("B");
    s.page<QPushButton>("ButtonRunDeformation")->click();
    ASSERT_NE(s.tool->templateLogic().templateLabelMap()->deformation(0), nullptr);
    s.page<QPushButton>("ButtonApply")->click();
    EXPECT_EQ(s.tool->templateLogic().templateImage(), nullptr) << "not accepted";
    EXPECT_EQ(s.levels().back(), "Template Deformation");
    EXPECT_TRUE(s.scene.labels(0) != undeformed);
    EXPECT_GT(s.labelledPixels(), undeformedPixels * 2);
    EXPECT_LT(undeformedDice, 0.6);
    EXPECT_GT(s.scene.dice(templateDisc("A", 0, 0, 13, true)), 0.9);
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
