// The connected-components tool as a user reaches it: chosen in the tool panel of the product's
// registration, analysing a label map of two touching spheres, a box and a speck, assigning by
// the label menu, splitting along a slice and along a drawn outline, accepting into the label
// map as one undo level.

#include "tools/labelmap/ui/ConnectedComponentsAction.h"

#include "PaintFixture.h"
#include "VindraResources.h"
#include "common/ui/FramedIconAndText.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/UndoLogic.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/InputEvent.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;
using GUI::InputEvent;
using Stage = ConnectedComponentsLogic::Stage;

namespace {

// Also the size of the fixture's scene, so the index (z * kHeight + y) * kWidth + x fits the voxel
// arrays used with it.
constexpr int kWidth = 64, kHeight = 64, kSlices = 16;

// Two spheres of label A that touch at x = 25/26, a box of label B and one voxel of A.
std::vector<uint8_t> touchingSpheres()
{
    std::vector<uint8_t> labels(std::size_t(kWidth * kHeight * kSlices), 0);
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t v = 0;
                const auto inside = [&](int cx) {
                    // Radius 6, border included: on the row y = 32, z = 8 the sphere at 20 reaches
                    // x = 26 and the one at 31 begins at x = 25, so the two share voxels and form
                    // one connected component.
                    return (x - cx) * (x - cx) + (y - 32) * (y - 32) + (z - 8) * (z - 8) <= 36;
                };
                if (inside(20) || inside(31))
                    v = 1;
                if (x >= 45 && x < 55 && y >= 10 && y < 20 && z >= 4 && z < 12)
                    v = 2;
                if (x == 5 && y == 5 && z == 2)
                    v = 1;
                // x runs fastest, the order in which the label map's pixels are stored, which lets
                // labelVoxels() be compared with this vector directly.
                labels[std::size_t((z * kHeight + y) * kWidth + x)] = v;
            }
    return labels;
}

// Screen position of a world point under the view's current state. The depth is dropped, so the
// result says nothing of the slice; the view works on the one it shows.
Eigen::Vector2d pixelOf(GUI::View &view, const Eigen::Vector3d &world)
{
    return view.glView().viewState().project(world).head<2>();
}

// Builds the whole tool panel over a scene with the labels of touchingSpheres(), finds the tool
// among the panel's actions and drives it by widgets, mouse events and keys. Each test gets a
// fresh panel and label map. The analysis does not finish within the call that starts it, so a
// test calls waitForComponents() before it reads component numbers.
class ComponentsTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Resources::init();
        // The registry outlives a single test, so it is emptied before registering and again in
        // TearDown.
        AnnotationActionHelpers::clearRegisteredActions();
        // The tools as the application registers them at start-up.
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        // The labels go in before the panel sees the data, so they count as the loaded state and
        // not as an edit.
        const std::vector<uint8_t> labels = touchingSpheres();
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    s.volume.setLabel(x, y, z, labels[std::size_t((z * kHeight + y) * kWidth + x)]);
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(&s.display),
                                                  nullptr, false, false, nullptr);
        panel->resize(420, 900);
        panel->dataLoaded(*s.dataSet);
        // Borrowed from the panel, and null when no tool of that name is registered. It must not
        // be used after the panel is gone.
        for (const auto &entry : panel->controller().actions())
            if (entry.text == "Connected Components")
                action = dynamic_cast<ConnectedComponentsAction *>(entry.action.get());
    }
    void TearDown() override
    {
        // The panel lets go of the dataset before it is destroyed, and it is destroyed before the
        // tools' registrations are cleared.
        panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    // Chooses the tool in the panel's chooser, as a user does.
    void choose(const QString &text)
    {
        // Selecting an entry activates the tool, and with auto-start on an analysis begins at
        // once. A text that matches no entry leaves the current tool in place.
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                chooser->setCurrentIndex(i);
    }
    template <class W> W *find(const char *name) const
    {
        // Searches the tool's own page only, so panel widgets such as the chooser are not found
        // here. Null when name or type does not match.
        return action->page()->findChild<W *>(name);
    }
    ConnectedComponentsLogic &logic() { return action->tool().components(); }
    /// The popup beside the cursor naming the component under it; null when none is up.
    static FramedIconAndText *popup()
    {
        FramedIconAndText *found = nullptr;
        // The popup is a window of its own and no child of the panel, so it has to be looked for
        // among the application's windows.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->objectName() == QLatin1String("TypePopup")) {
                EXPECT_EQ(found, nullptr) << "more than one popup";
                found = dynamic_cast<FramedIconAndText *>(window);
            }
        return found;
    }
    void waitForComponents()
    {
        // Runs the event loop while it waits, which lets the finished analysis be delivered. The
        // stage check after it tells a result from a run that was dropped.
        QTRY_VERIFY(!action->tool().components().awaitedAnalysis().has_value());
        ASSERT_EQ(logic().stage(), Stage::Assigning);
    }
    // Number of the component at a voxel, 0 for background. Numbers hold for one result only: a
    // new analysis may hand them out differently, so read them again after each one.
    uint8_t component(int x, int y, int z)
    {
        const auto *image = logic().installed().componentImage().get()->mem()->as<uint8_t>();
        return image->pointer()[std::size_t((z * kHeight + y) * kWidth + x)];
    }
    // Press and release at a voxel in the axial view, through the view's own input.
    void click(const Eigen::Vector3i &voxel)
    {
        GUI::SliceView &view = s.axial();
        const Eigen::Vector2d at = pixelOf(view, s.volume.world(voxel));
        // The move comes first, as with a real mouse, so the view has the cursor's place before
        // the button goes down.
        view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, at));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, at));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, at));
    }
    void hover(const Eigen::Vector3i &voxel)
    {
        GUI::SliceView &view = s.axial();
        view.handleInputEvent(
            InputEvent::mouse(InputEvent::Move, 0, 0, pixelOf(view, s.volume.world(voxel))));
    }
    bool key(int code, bool repeat = false)
    {
        // Goes straight to the tool and returns whether it took the key; the ComponentsToolPage
        // tests send keys through the canvas instead.
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeat);
        return action->inputEvent(&event);
    }
    std::vector<uint8_t> labelVoxels() const
    {
        // A copy, so it can be held against the label map after later changes.
        const auto *image = s.labelMap()->get(0)->mem()->as<uint8_t>();
        return {image->pointer(), image->pointer() + image->elements()};
    }

    // Declared before the panel and so destroyed after it, as the panel is built on this scene's
    // project and display.
    PaintScene s{1, kWidth, kHeight, kSlices};
    std::unique_ptr<AnnotationPanel> panel;
    ConnectedComponentsAction *action = nullptr;
};

TEST_F(ComponentsTool, IsInTheToolChooserWithItsRowAndKeysItsSettings)
{
    ASSERT_NE(action, nullptr) << "the product registers the tool";
    EXPECT_EQ(action->description(), "Split and clean connected components");
    EXPECT_EQ(action->docPath(), "annotation.html#connected-components");
    EXPECT_FALSE(action->icon().isNull());
    bool offered = false;
    QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
    for (int i = 0; i < chooser->count(); ++i)
        offered |= chooser->itemText(i) == "Connected Components";
    EXPECT_TRUE(offered);

    // The settings are the page's controls; a stored block sets them.
    Properties stored;
    // Configured before the tool is chosen, because choosing it would otherwise start an analysis.
    stored.setParam("autoStart", false);
    stored.setParam("minimumComponentSize", 5);
    stored.setParam("onlyNBiggest", true);
    stored.setParam("numberBiggest", 3);
    action->configure(&stored);
    choose("Connected Components");
    EXPECT_EQ(logic().stage(), Stage::Idle) << "no auto-start";
    EXPECT_FALSE(find<QCheckBox>("AutoStartAnalysis")->isChecked());
    EXPECT_EQ(find<QSpinBox>("MinimumComponentSize")->value(), 5);
    EXPECT_TRUE(find<QSpinBox>("NumberBiggest")->isEnabled());
    EXPECT_EQ(find<QSpinBox>("NumberBiggest")->value(), 3);
    find<QCheckBox>("OnlyNBiggest")->click();
    EXPECT_FALSE(find<QSpinBox>("NumberBiggest")->isEnabled());
    Properties written;
    action->configuration(&written);
    // Starts as the opposite of the expected value, so that a parameter left unread shows.
    bool only = true;
    EXPECT_TRUE(written.param("onlyNBiggest", only));
    EXPECT_FALSE(only);

    // T starts an analysis and, while it runs, cancels it; auto-repeat does nothing.
    EXPECT_EQ(find<QSpinBox>("MinimumComponentSize")->suffix(), " voxels");
    EXPECT_FALSE(find<QPushButton>("AcceptAssignment")->isEnabled());
    EXPECT_FALSE(find<QWidget>("BoxSplit")->isEnabled());
    EXPECT_FALSE(key(Qt::Key_T, true));
    EXPECT_EQ(logic().stage(), Stage::Idle);
    EXPECT_TRUE(key(Qt::Key_T));
    EXPECT_EQ(logic().stage(), Stage::Analyzing);
    EXPECT_TRUE(find<QPushButton>("StartAnalysis")->isChecked());
    // No events are handled between the two key presses, so the second finds the run of the first
    // still going.
    EXPECT_TRUE(key(Qt::Key_T));
    EXPECT_EQ(logic().stage(), Stage::Idle);
    EXPECT_FALSE(find<QPushButton>("StartAnalysis")->isChecked());
    EXPECT_FALSE(key(Qt::Key_X));

    // The label values as components: A and B, none assigned yet.
    find<QPushButton>("UseLabelsPushbutton")->click();
    // No wait is needed: the label values are taken as components within the click.
    ASSERT_EQ(logic().stage(), Stage::Assigning);
    // Three counts the background with A and B; the background needs no assignment, which leaves
    // two.
    EXPECT_EQ(logic().installed().componentCount(), 3u);
    EXPECT_EQ(component(20, 32, 8), component(5, 5, 2)) << "the speck is A as well";
    EXPECT_EQ(find<QLabel>("UnassignedComponents")->text(), "2 unassigned components");
    EXPECT_TRUE(find<QWidget>("BoxAssign")->isEnabled());
    // isEnabledTo() looks no further up than the page, so the state of the widgets above it does
    // not matter.
    EXPECT_FALSE(
        control<LabelSelector>(action->page(), "LabelSelector")->isEnabledTo(action->page()))
        << "locks stay as the components were made";
}

// Components show as label maps do: filled at the label opacity, outlined in full colour.
TEST_F(ComponentsTool, ComponentsAreFilledAtTheLabelOpacityUnderOpaqueOutlines)
{
    panel->setPixelwiseOpacityVisibility(0.5f, 0.5f, true, true);
    choose("Connected Components");
    find<QPushButton>("UseLabelsPushbutton")->click();
    ASSERT_EQ(logic().stage(), Stage::Assigning);
    const Eigen::Vector3i inside(20, 32, 8);
    const auto *labels
        = logic().installed().componentImage().components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    const Eigen::Vector4d c = labels->labelConfigs().at(component(20, 32, 8)).color;
    // Alpha is left out, so this is the opaque colour that the outline must have exactly.
    const QColor colour = QColor::fromRgbF(c[0], c[1], c[2]);

    // The axial view's drawing, its labels apart from the image as the OpenGL canvas has them.
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewName = s.axial().name();
    pass.labelLayers = true;
    {
        // Drawing goes to the log only while this scope lives; the block ends it before the log is
        // inspected.
        GL::RecordingBackend backend(pass);
        GL::BackendScope scope(backend);
        s.axial().draw();
    }
    const Testing::DrawLogInspector inspector(log);
    const Eigen::Vector2d at = pixelOf(s.axial(), s.volume.world(inside));
    const QColor shown(inspector.slicePixel(pass.viewName, int(at.x()), int(at.y())));
    const QColor image(inspector.sliceImage(pass.viewName).pixel(int(at.x()), int(at.y())));
    EXPECT_NE(shown.rgb(), colour.rgb()) << "the image shows through the fill";
    // At opacity 0.5 a channel is the mean of label and image: 200 over 100 gives 150. The three
    // steps allowed cover rounding.
    for (const int channel : {shown.red() - (colour.red() + image.red()) / 2,
                              shown.green() - (colour.green() + image.green()) / 2,
                              shown.blue() - (colour.blue() + image.blue()) / 2})
        EXPECT_LE(std::abs(channel), 3);
    bool outlined = false;
    // One matching outline with points is enough, since other components may draw theirs in other
    // colours.
    for (const GL::DrawItem *item : inspector.items(pass.viewName, "GlIsolineRenderer"))
        outlined |= item->color().rgba() == colour.rgba() && !item->vertices.empty();
    EXPECT_TRUE(outlined) << "the outline in the component's full colour";
}

TEST_F(ComponentsTool, AssignsByMenuAndPreviousLabelAcceptsAsOneUndoLevel)
{
    ASSERT_NE(action, nullptr);
    const std::vector<uint8_t> before = labelVoxels();
    // The panel's undo tool records the levels.
    bool undoTool = false;
    for (const auto &entry : panel->controller().actions())
        undoTool |= dynamic_cast<UndoAction *>(entry.action.get()) != nullptr;
    EXPECT_TRUE(undoTool);
    auto *undo = dynamic_cast<UndoLogic *>(panel->sharedState().undo.undoAction);
    ASSERT_NE(undo, nullptr);
    choose("Connected Components");  // auto-start
    waitForComponents();
    // The views show the components instead of the label map.
    const auto shown = s.axial().visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), &logic().installed().componentImage()),
              shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), s.labelMap()), shown.end());
    // Background, the joined spheres, the box and the speck. The background is not counted as
    // unassigned.
    EXPECT_EQ(logic().installed().componentCount(), 4u);
    QLabel *unassigned = find<QLabel>("UnassignedComponents");
    QPushButton *accept = find<QPushButton>("AcceptAssignment");
    EXPECT_EQ(unassigned->text(), "3 unassigned components");
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_EQ(accept->toolTip(), "All components need to be assigned before accepting");

    // The popup names the component under the cursor.
    const uint8_t spheres = component(20, 32, 8);
    hover({20, 32, 8});
    ASSERT_NE(popup(), nullptr);
    EXPECT_TRUE(popup()->isVisible());
    hover({1, 60, 8});
    EXPECT_EQ(popup(), nullptr) << "background closes it";

    // Assign Manually: a click on a component opens the label menu.
    ModalResponder &responder = *ModalResponder::instance();
    find<QPushButton>("AssignManually")->click();
    // The menu runs inside the click, so its answer has to be set before clicking.
    responder.triggerMenu("B");
    click({20, 32, 8});
    responder.triggerMenu("A");
    click({50, 15, 8});
    EXPECT_EQ(unassigned->text(), "1 unassigned component");
    EXPECT_EQ(logic().installed().assignments().assigned().at(spheres), 2u) << "position of B";
    // Assigned components take their label's colour.
    const auto &configs = logic()
                              .installed()
                              .componentImage()
                              .components()
                              .get<LabelDataComponent>()
                              ->labelConfigs();
    EXPECT_TRUE(configs.at(spheres).color.isApprox(Eigen::Vector4d(0.2, 0.5, 0.9, 1)));
    const uint8_t speck = component(5, 5, 2);
    // Still unassigned, the speck keeps the pale colour that belongs to its component number.
    EXPECT_TRUE(configs.at(speck).color.isApprox(InstalledComponents::palePalette()[speck]));

    // The speck takes the label under its first voxel.
    find<QComboBox>("PossibleAssignments")->setCurrentIndex(0);
    EXPECT_EQ(find<QComboBox>("PossibleAssignments")->currentText(), "Previous Label");
    find<QPushButton>("SetUnassignedTo")->click();
    EXPECT_EQ(unassigned->text(), "0 unassigned components");
    ASSERT_TRUE(accept->isEnabled());
    accept->click();

    // The spheres went to B and the box to A, so 1 and 2 change places. Both are decided from the
    // old value in one pass; two passes would merge them.
    std::vector<uint8_t> expected = touchingSpheres();
    for (uint8_t &v : expected)
        v = v == 1 ? 2 : v == 2 ? 1 : 0;
    expected[std::size_t((2 * kHeight + 5) * kWidth + 5)] = 1;  // the speck stays A
    EXPECT_EQ(labelVoxels(), expected);
    EXPECT_EQ(logic().stage(), Stage::Idle) << "its own change starts no new analysis";
    EXPECT_FALSE(action->tool().components().awaitedAnalysis().has_value());
    const auto &levels = undo->history().activeLayer()->recorder->levels();
    // At least the state before the assignment and the assignment itself, so that previous() has
    // somewhere to go back to.
    ASSERT_GE(levels.size(), 2u);
    EXPECT_EQ(levels.back().name, "Connected components assignment");

    // One undo level brings the label map back.
    undo->previous();
    EXPECT_EQ(labelVoxels(), before);
}

TEST_F(ComponentsTool, SplitsAlongASliceViewAndAlongADrawnOutline)
{
    ASSERT_NE(action, nullptr);
    choose("Connected Components");
    waitForComponents();
    const uint8_t spheres = component(20, 32, 8);
    ASSERT_EQ(component(31, 32, 8), spheres) << "the spheres touch";
    ModalResponder &responder = *ModalResponder::instance();
    find<QPushButton>("AssignManually")->click();
    responder.triggerMenu("B");
    click({50, 15, 8});  // the box
    // The button is a switch: a second click ends assigning by mouse before the view is split.
    find<QPushButton>("AssignManually")->click();

    // Along the sagittal view, placed between the sphere centres.
    QComboBox *views = find<QComboBox>("SplitViewSelection");
    // The panel is never shown, so visibility is asked relative to the page.
    ASSERT_TRUE(find<QWidget>("SplitView")->isVisibleTo(action->page()));
    views->setCurrentIndex(views->findText("Sagittal View"));
    ASSERT_GE(views->currentIndex(), 0);
    GUI::SliceView &sagittal = s.display.sliceView(Slice::Sagittal);
    Slice plane = sagittal.glSliceView().slice().slice();
    // Half a voxel to the left of x = 26 puts the plane at 25.5, between two columns of voxels, so
    // each voxel lies clearly on one side.
    plane.setCenter(s.volume.world({26, 32, 8}) - Eigen::Vector3d(0.5, 0, 0));
    // plane is a copy; the view moves only when it is set back, which must happen before the split
    // uses the view.
    sagittal.glSliceView().slice().setSlice(plane);
    find<QPushButton>("SplitView")->click();
    // Four components before, and the spheres now count twice. With the box assigned, the two
    // halves and the speck are the three unassigned ones.
    EXPECT_EQ(logic().installed().componentCount(), 5u);
    EXPECT_NE(component(20, 32, 8), component(31, 32, 8));
    EXPECT_NE(component(20, 32, 8), 0);
    EXPECT_NE(component(31, 32, 8), 0);
    EXPECT_EQ(find<QLabel>("UnassignedComponents")->text(), "3 unassigned components");
    EXPECT_FALSE(action->tool().components().awaitedAnalysis().has_value())
        << "a slice split starts no analysis";

    // Reset, analyse again, and cut the right sphere off with an outline in the axial view.
    find<QPushButton>("Reset")->click();
    EXPECT_EQ(logic().stage(), Stage::Idle);
    find<QPushButton>("StartAnalysis")->click();
    waitForComponents();
    responder.triggerMenu("B");
    find<QPushButton>("AssignManually")->click();
    click({50, 15, 8});
    // Kept for the failure message only; the re-analysis after the cut may number the box anew.
    const uint8_t box = component(50, 15, 8);
    find<QPushButton>("SplitManually")->click();
    // The two mouse modes exclude each other.
    EXPECT_FALSE(find<QPushButton>("AssignManually")->isChecked());
    ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the pen";
    GUI::SliceView &axial = s.axial();
    // Encloses the right sphere and stays clear of the box, which begins at x = 45. The edge that
    // separates the spheres, at x = 26, is the closing one from the last corner to the first,
    // which no mouse move draws.
    const std::vector<Eigen::Vector3i> corners{{26, 22, 8}, {40, 22, 8}, {40, 42, 8}, {26, 42, 8}};
    axial.handleInputEvent(
        InputEvent::mouse(InputEvent::Press, 1, 1, pixelOf(axial, s.volume.world(corners[0]))));
    for (const Eigen::Vector3i &corner : corners)
        axial.handleInputEvent(
            InputEvent::mouse(InputEvent::Move, 0, 1, pixelOf(axial, s.volume.world(corner))));
    axial.handleInputEvent(
        InputEvent::mouse(InputEvent::Release, 1, 0, pixelOf(axial, s.volume.world(corners[3]))));
    EXPECT_FALSE(find<QPushButton>("SplitManually")->isChecked());
    // The override cursor is shared by the whole application, so the tool has to take it back once
    // the outline is done.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The cut starts a re-analysis, which keeps the box's assignment.
    waitForComponents();
    EXPECT_NE(component(20, 32, 8), component(31, 32, 8));
    EXPECT_NE(component(31, 32, 8), 0);
    const uint8_t boxNow = component(50, 15, 8);
    ASSERT_TRUE(logic().installed().assignments().assigned().count(boxNow)) << "was " << int(box);
    EXPECT_EQ(logic().installed().assignments().assigned().at(boxNow), 2u);
    // The cut-off sphere comes from an unassigned component, so it has nothing to inherit.
    EXPECT_FALSE(logic().installed().assignments().assigned().count(component(31, 32, 8)));
}

TEST_F(ComponentsTool, LockedLabelsKeepTheirComponentsAndAnOutsideEditStartsAgain)
{
    ASSERT_NE(action, nullptr);
    // B locked in the panel's label list.
    AnnotationActionSharedState::LabelMapSettings &labels = panel->sharedState().labelMap;
    // One flag per label of the layer in list order: background, A, B.
    ASSERT_EQ(labels.locked.size(), 3u);
    labels.locked = {false, false, true};
    // Writing the vector tells nobody; the signal does. The locks are set before the tool is
    // chosen, since the components are made with the locks of that moment.
    labels.changed.emitSignal();
    choose("Connected Components");
    waitForComponents();
    // The box of locked B is assigned to B from the start and cannot be clicked away.
    const uint8_t box = component(50, 15, 8);
    EXPECT_EQ(find<QLabel>("UnassignedComponents")->text(), "2 unassigned components");
    hover({50, 15, 8});
    FramedIconAndText *lockedPopup = popup();
    ASSERT_NE(lockedPopup, nullptr);
    EXPECT_EQ(lockedPopup->text(), "B (locked)");
    find<QPushButton>("AssignManually")->click();
    click({50, 15, 8});  // no menu: the responder would fail on one
    EXPECT_EQ(logic().installed().assignments().assigned().at(box), 2u);
    // The menu marks the labels no component has yet.
    const std::unique_ptr<QMenu> menu = action->labelMenu(component(20, 32, 8));
    ASSERT_EQ(menu->actions().size(), 3);
    // Each row is a widget action, and its text is the last label in the row's widget.
    const auto rowText = [&](int i) {
        auto *row = static_cast<QWidgetAction *>(menu->actions()[i])->defaultWidget();
        return row->findChildren<QLabel *>().back()->text();
    };
    // A has no component yet, while B is in use by the locked box.
    EXPECT_TRUE(rowText(1).contains("(unused)")) << rowText(1).toStdString();
    EXPECT_FALSE(rowText(2).contains("(unused)")) << rowText(2).toStdString();
    find<QPushButton>("ResetAssignments")->click();
    EXPECT_EQ(logic().installed().assignments().assigned().size(), 1u)
        << "only the locked one stays";

    // An edit by anything else drops the result and, with auto-start, analyses again.
    s.volume.setLabel(5, 5, 2, 0);
    // The raised timestamp announces the edit to the tool, so the voxel is written first.
    s.layer().incrementDataTimestamp();
    EXPECT_TRUE(action->tool().components().awaitedAnalysis().has_value());
    waitForComponents();
    EXPECT_EQ(logic().installed().componentCount(), 3u) << "the speck is gone";

    // Leaving the tool puts the label map back into the views.
    choose("Brush");
    const auto shown = s.axial().visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), s.labelMap()), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), &logic().installed().componentImage()),
              shown.end());
}

// On the annotation page, the keys the tool does not own pass it by: a number key leaves the
// active label alone and Shift with a number leaves the locks alone, while T reaches the tool by
// the same road.
TEST(ComponentsToolPage, KeysOtherThanItsOwnLeaveTheLabelListAlone)
{
    Resources::init();
    AnnotationActionHelpers::clearRegisteredActions();
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});
    LabelMapScene s(32, 32, 8);
    auto view = std::make_unique<AnnotationView>(
        *s.project, nullptr, StandardToolPanel::factory(*s.project, nullptr, false), false);
    view->resize(1000, 700);
    // The dataset moves into the project here; s.dataSet must not be used afterwards.
    s.project->setCurrentDataSet(std::move(s.dataSet));
    auto *panel
        = dynamic_cast<AnnotationPanel *>(view->findChild<QWidget *>("AnnotationToolPanel"));
    ASSERT_NE(panel, nullptr);
    ConnectedComponentsAction *action = nullptr;
    for (const auto &entry : panel->controller().actions())
        if (entry.text == "Connected Components")
            action = dynamic_cast<ConnectedComponentsAction *>(entry.action.get());
    ASSERT_NE(action, nullptr);
    Properties stored;
    // Without auto-start no analysis is running, so the T sent below starts one and does not
    // cancel it.
    stored.setParam("autoStart", false);
    action->configure(&stored);
    QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
    chooser->setCurrentIndex(chooser->findText("Connected Components"));
    ASSERT_TRUE(action->active);

    // Keys as the window system delivers them to the views, with the number row's scan codes.
    QWidget *canvas = control<GUI::QtDisplayWidget>(*view, "DisplayWidget")->canvas();
    // Sent to the canvas and not to the tool, so each key takes the way through the page's own
    // handling. sendEvent() returns after delivery, so events on the stack are enough.
    const auto send = [canvas](int key, Qt::KeyboardModifiers modifiers, quint32 scanCode) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString());
        QApplication::sendEvent(canvas, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0, QString());
        QApplication::sendEvent(canvas, &release);
    };
    auto *labels = control<LabelSelector>(action->page(), "LabelSelector");
    const Project::PixelwiseLabelType *active = labels->activeLabel(false);
    ASSERT_NE(active, nullptr);
    ASSERT_EQ(active->name, "A");
    // With the brush, scan code 11 picks B and Shift with scan code 10 locks A; here neither may
    // happen.
    send(Qt::Key_2, Qt::NoModifier, 11);
    send(Qt::Key_1, Qt::ShiftModifier, 10);
    send(Qt::Key_2, Qt::ShiftModifier, 11);
    EXPECT_EQ(labels->activeLabel(false), active);
    EXPECT_EQ(panel->sharedState().labelMap.locked, std::vector<bool>(3, false));

    send(Qt::Key_T, Qt::NoModifier, 28);
    EXPECT_TRUE(control<QPushButton>(action->page(), "StartAnalysis")->isChecked());
    // The view goes before the registry is cleared and before the scene whose project it was built
    // on.
    view.reset();
    AnnotationActionHelpers::clearRegisteredActions();
}

TEST(ComponentsToolPage, AFlatImageCountsPixelsAndOffersNoSliceSplit)
{
    Resources::init();
    PaintScene flat(1, 32, 32, 1);
    auto action = flat.tool<ConnectedComponentsAction>();
    QWidget *page = action->page();
    auto *minimum = page->findChild<QSpinBox *>("MinimumComponentSize");
    // The suffix follows the number, so it has to change with setValue(3).
    EXPECT_EQ(minimum->suffix(), " pixel");
    minimum->setValue(3);
    EXPECT_EQ(minimum->suffix(), " pixels");
    // Three pixels with an area of one each; the unit behind the number is left out of the
    // comparison.
    EXPECT_EQ(page->findChild<QLabel *>("MinCompVolumeLabel")->text().left(4), "3.00");
    EXPECT_FALSE(page->findChild<QWidget *>("SplitView")->isVisibleTo(page));
    EXPECT_FALSE(page->findChild<QWidget *>("SplitViewSelection")->isVisibleTo(page));
    // No panel switches this tool off, so the test does it by hand before the scene goes.
    action->active = false;
    action->deactivate();
}

}  // namespace
