// The pages of the geometric tools, built as the tool panel builds them, on an in-memory
// project: which controls show, the settings, the list's menu, the questions, the keys.
#include "GeometricFixture.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/geometric/ui/GeometricAnnotationsAction.h"
#include "tools/geometric/ui/MeasurementAction.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/IntAdjusterWidget.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/OpenedLinks.h>
#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// Positions in markTypes(), used both as an annotation's type and as the top-level row in the
// tree. Type 3, Apex, is written as a plain number where it is needed.
constexpr unsigned kTip = 0, kLesion = 1, kFemur = 2;

/// A tool built and activated the way the panel does it, on a dataset shown in a display.
template <class Action> struct PageFixture
{
    // The order matters. The slice views need the image and a size before fitToData(), the action
    // has its project, display adapter and shared state before ui() builds the page, and the
    // dataset is set before dataSetChanged() and activate(). One slice makes the image a 2D one
    // for the page.
    explicit PageFixture(int slices = 9)
        : project(64, 64, slices)
    {
        display.showData(project.dataSet().image());
        display.resize(QSize(800, 800));
        display.relayout();
        // The cast picks out the slice views; views of other kinds in the display are passed over.
        for (const auto &v : display.views())
            if (auto *s = dynamic_cast<GUI::SliceView *>(v.get()))
                s->fitToData();
        action.project = project.project.get();
        action.displayAdapter = DisplayWidgetMultiAdapter(&display);
        action.sharedState = &shared;
        // The page is built without a parent widget, so the fixture owns it and deletes it.
        page.reset(action.ui(nullptr));
        action.init();
        action.dataSet = &project.dataSet();
        action.dataSetChanged();
        action.active = true;
        action.activate();
        // The panel puts its view hook on the views after activating the tool.
        input.install(DisplayWidgetMultiAdapter(&display));
    }
    // Takes the hook off first, so that no view input reaches the tool while it shuts down. Some
    // tests have already called deactivate() themselves, so it must bear being called twice in a
    // row.
    ~PageFixture()
    {
        input.uninstall();
        action.active = false;
        action.deactivate();
    }
    // Hands the event straight to the action, without focus or Qt's event delivery, and returns
    // whether the action took it.
    bool key(int key, QEvent::Type type = QEvent::KeyPress, bool repeat = false,
             Qt::KeyboardModifiers modifiers = {})
    {
        QKeyEvent event(type, key, modifiers, QString(), repeat);
        return action.inputEvent(&event);
    }

    // Members are destroyed in reverse order: the hook and the page go first, then the action, and
    // only then the shared state, display and project that the action points to. Keep this order
    // when adding members.
    GeometricProject project;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    Action action;
    std::unique_ptr<QWidget> page;
    // The logic is asked for anew at each event, since it may be null. Input counts as taken only
    // when the action is active and its logic says so.
    ToolInputHook input{[this](const ToolInput &in) {
        ToolLogic *logic = action.logic();
        return action.active && logic && logic->input(in);
    }};
};

using GeometricPage = PageFixture<GeometricAnnotationsAction>;
using MeasurementPage = PageFixture<MeasurementAction>;

// Top-level rows of the tree are the types, with their annotations as child rows. Selecting a type
// row makes its kind the active one, and ClearAndSelect drops what was selected before.
void chooseType(GeometricPage &f, unsigned type)
{
    control<QTreeView>(*f.page, "AnnotationsView")
        ->selectionModel()
        ->select(control<QTreeView>(*f.page, "AnnotationsView")->model()->index(int(type), 0),
                 QItemSelectionModel::ClearAndSelect);
}

TEST(GeometricAnnotationsAction, ShowsTheControlsOfTheActiveKindOnly)
{
    GeometricPage f;
    const struct
    {
        unsigned type;
        bool landmarks, boxes, lines;
    } cases[]
        = {{kLesion, false, true, false}, {kTip, true, false, false}, {kFemur, false, false, true}};
    for (const auto &c : cases) {
        chooseType(f, c.type);
        // The page is never shown in this test, so isVisible() would be false for every box.
        // isVisibleTo() tells whether the box would appear if the page were shown.
        EXPECT_EQ(control<QGroupBox>(*f.page, "GroupBoxLandmarks")->isVisibleTo(f.page.get()),
                  c.landmarks)
            << c.type;
        EXPECT_EQ(control<QGroupBox>(*f.page, "GroupBoxBoundingBoxes")->isVisibleTo(f.page.get()),
                  c.boxes)
            << c.type;
        EXPECT_EQ(control<QGroupBox>(*f.page, "GroupBoxLines")->isVisibleTo(f.page.get()), c.lines)
            << c.type;
    }
    EXPECT_FALSE(control<QPushButton>(*f.page, "AddAtIntersection")->isHidden()) << "a volume";
    // A second fixture with a single slice, where there are no crossing slice planes to add a
    // landmark at.
    GeometricPage flat(1);
    EXPECT_TRUE(control<QPushButton>(*flat.page, "AddAtIntersection")->isHidden()) << "a 2D image";
}

TEST(GeometricAnnotationsAction, TypeRowsAreOneLineWithASwatchOfTheirColour)
{
    GeometricPage f;
    QTreeView *list = control<QTreeView>(*f.page, "AnnotationsView");
    // The page gets a size and is shown so that the rows are laid out and the grab below has
    // pixels to look at.
    f.page->resize(360, 600);
    f.page->show();
    const QImage shown = list->viewport()->grab().toImage();
    const int line = list->fontMetrics().height();
    const QModelIndex lesion = list->model()->index(int(kLesion), 0);
    const QRect row = list->visualRect(lesion);
    EXPECT_LE(row.height(), line + 8) << "a row of text, not a 48-pixel swatch";
    // The swatch: the type's colour at the row's middle, left of the text.
    const QRgb colour = QColor::fromRgbF(0.2, 0.8, 0.3).rgba();
    // Counts exact matches along one pixel line, so blended edge pixels do not count. With a text
    // height of 16 the scan covers 48 pixels and accepts 8 to 18 matches, which is a swatch about
    // as wide as the text is high.
    int swatchPixels = 0;
    for (int x = row.left(); x < row.left() + 3 * line; ++x)
        swatchPixels += shown.pixel(x, row.center().y()) == colour;
    EXPECT_GE(swatchPixels, line / 2);
    EXPECT_LE(swatchPixels, line + 2);
}

TEST(GeometricAnnotationsAction, SettingsAndDisplayControls)
{
    GeometricPage f;
    // The display controls write the panel's shared settings, which the renderers read.
    control<IntAdjusterWidget>(*f.page, "PointSizeSlider")->setValue(17);
    control<QCheckBox>(*f.page, "ShowNamesCheckBox")->setChecked(false);
    control<IntAdjusterWidget>(*f.page, "LinePointSizeSlider")->setValue(5);
    control<QCheckBox>(*f.page, "ShowLineLengthCeckBox")->setChecked(false);
    EXPECT_EQ(f.shared.landmarks.size, 17.0);
    EXPECT_FALSE(f.shared.landmarks.showNames);
    EXPECT_EQ(f.shared.lines.size, 5.0);
    EXPECT_FALSE(f.shared.lines.showLengths);

    Properties saved;
    f.action.configuration(&saved);
    // Each variable starts with a value other than the expected one, so a key missing from the
    // saved settings cannot pass unnoticed.
    bool focus = false, names = true;
    int size = 0;
    // Nothing above touches this setting, so true is what a new page starts with.
    EXPECT_TRUE(saved.param("focusOnSelection", focus) && focus);
    EXPECT_TRUE(saved.param("pointSize", size) && size == 17);
    EXPECT_TRUE(saved.param("showNames", names) && !names);

    // A missing key leaves its setting as it is.
    Properties only;
    only.setParam("showNames", true);
    // Only showNames is given. The call has to update both the check box and the shared setting
    // behind it, while the point size stays at the 17 set above.
    f.action.configure(&only);
    EXPECT_TRUE(control<QCheckBox>(*f.page, "ShowNamesCheckBox")->isChecked());
    EXPECT_TRUE(f.shared.landmarks.showNames);
    EXPECT_EQ(control<IntAdjusterWidget>(*f.page, "PointSizeSlider")->value(), 17);
    EXPECT_TRUE(control<QCheckBox>(*f.page, "AutoFocusAnnotation")->isChecked());
}

TEST(GeometricAnnotationsAction, AddButtonsAreTheToolsAddModes)
{
    GeometricPage f;
    control<QPushButton>(*f.page, "AddLandmark")->click();
    EXPECT_TRUE(f.action.tool().addingLandmark);
    // The mode is on from the click, so this press of A turns it off, and the button has to
    // follow.
    EXPECT_TRUE(f.key(Qt::Key_A));
    EXPECT_FALSE(control<QPushButton>(*f.page, "AddLandmark")->isChecked())
        << "A ends the mode again";
    // The box mode stays over a switch to another tool; the landmark mode does not.
    chooseType(f, kLesion);
    control<QPushButton>(*f.page, "AddBoundingBox")->click();
    // Sets the button's state directly, so that both add buttons are in play when the tool is
    // deactivated and their different treatment shows.
    control<QPushButton>(*f.page, "AddLandmark")->setChecked(true);
    f.action.deactivate();
    EXPECT_TRUE(control<QPushButton>(*f.page, "AddBoundingBox")->isChecked());
    EXPECT_FALSE(control<QPushButton>(*f.page, "AddLandmark")->isChecked());
    f.action.activate();
    // Back in the tool, the box mode is on again without another click.
    EXPECT_TRUE(f.action.tool().addingBox);
}

TEST(GeometricAnnotationsAction, ContextMenuOffersTypesOfTheSelectionsKind)
{
    GeometricPage f;
    auto &layer = f.project.layer();
    // The first argument is the frame; the image has only frame 0, so the annotations all end up
    // in layer.data()[0].
    layer.add(0, annotation(kTip, Eigen::Vector3d(1, 2, 0)));
    layer.add(0, annotation(3, Eigen::Vector3d(4, 2, 0)));  // Apex
    layer.add(0, annotation(kLesion, Geometry::AlignedBox{Eigen::Vector3d(0, 0, 0),
                                                          Eigen::Vector3d(5, 5, 1)}));
    QTreeView &tree = *control<QTreeView>(*f.page, "AnnotationsView");
    QItemSelectionModel &selection = *tree.selectionModel();
    // Finds the child row r below a type's row. Rows are counted within the type, so row(3, 0) is
    // the Apex landmark although it is the second annotation in the layer.
    const auto row
        = [&](int type, int r) { return tree.model()->index(r, 0, tree.model()->index(type, 0)); };
    // Flattens a menu into texts, writing a submenu as its title, a colon and its entries joined
    // by commas. One list comparison then checks both levels and their order.
    const auto entries = [](QMenu &menu) {
        QStringList out;
        for (QAction *a : menu.actions())
            out << (a->menu() ? a->text() + ":" +
                                    [&] {
                                        QStringList sub;
                                        for (QAction *s : a->menu()->actions())
                                            sub << s->text();
                                        return sub.join(",");
                                    }()
                              : a->text());
        return out;
    };

    selection.select(row(kTip, 0), QItemSelectionModel::ClearAndSelect);
    // Select adds to the selection where ClearAndSelect would replace it. Tip and Apex are both
    // landmarks, so the menu can offer one list of types for the two.
    selection.select(row(3, 0), QItemSelectionModel::Select);
    auto menu = f.action.contextMenu();
    EXPECT_EQ(entries(*menu), (QStringList{"Delete", "Change Type:Tip,Apex"}));
    selection.select(row(kLesion, 0), QItemSelectionModel::Select);
    // The menu is built from the selection at the time of the call, so it has to be fetched again
    // after each change.
    menu = f.action.contextMenu();
    EXPECT_EQ(entries(*menu), QStringList{"Delete"}) << "a mixed selection";

    // Change Type from the menu: the Apex landmark becomes a Tip.
    selection.select(row(3, 0), QItemSelectionModel::ClearAndSelect);
    menu = f.action.contextMenu();
    // Entry 1 is "Change Type" and its entry 0 is Tip, in the order checked above.
    menu->actions()[1]->menu()->actions()[0]->trigger();
    ASSERT_EQ(layer.data()[0].size(), 3u);
    // Apex was added second but is found at the end after the change. An index into the layer
    // taken before a type change is therefore no longer good afterwards.
    EXPECT_EQ(layer.data()[0][2].type, kTip);

    // Delete from the menu.
    selection.select(row(kLesion, 0), QItemSelectionModel::ClearAndSelect);
    f.action.contextMenu()->actions()[0]->trigger();
    EXPECT_EQ(layer.data()[0].size(), 2u);
}

TEST(GeometricAnnotationsAction, ClearAsksFirst)
{
    GeometricPage f;
    auto &layer = f.project.layer();
    layer.add(0, annotation(kTip, Eigen::Vector3d(1, 2, 0)));
    // The answer has to be set up before the click, because the click opens the question and does
    // not return until it is answered.
    ModalResponder::instance()->pressButton("Clear all annotations from this frame?", "&No");
    control<QPushButton>(*f.page, "Clear")->click();
    EXPECT_EQ(layer.data()[0].size(), 1u);
    ModalResponder::instance()->pressButton("Clear all annotations from this frame?", "&Yes");
    control<QPushButton>(*f.page, "Clear")->click();
    EXPECT_TRUE(layer.data()[0].empty());
}

TEST(GeometricAnnotationsAction, ReleasesItsCursorWhenDeactivated)
{
    GeometricPage f;
    f.project.layer().add(0, annotation(kTip, Eigen::Vector3d(2, 3, 0)));
    // Nine slices centred on the origin put z = 0 in the middle slice, where the landmark lies.
    GUI::SliceView &axial = f.display.sliceView(Slice::Axial);
    const Eigen::Vector3d at = axial.glView().viewState().project(Eigen::Vector3d(2, 3, 0));
    // Goes through the view and the fixture's hook to the tool's logic, as a real mouse move
    // would.
    axial.handleInputEvent(
        GUI::InputEvent::mouse(GUI::InputEvent::Move, GUI::InputEvent::NoButton, 0, at.head<2>()));
    // An ASSERT, because the next line dereferences the cursor.
    ASSERT_NE(QApplication::overrideCursor(), nullptr) << "over a landmark";
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    f.action.deactivate();
    // The override cursor belongs to the whole application, so one left behind would stay over all
    // its windows after the tool is gone.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MeasurementAction, KeysAndRows)
{
    MeasurementPage f;
    QListWidget &list = *control<QListWidget>(*f.page, "listWidget");
    // A starts a line; A again while it is being placed replaces it; repeats add nothing.
    EXPECT_TRUE(f.key(Qt::Key_A));
    EXPECT_TRUE(f.key(Qt::Key_A, QEvent::KeyRelease));
    EXPECT_TRUE(f.key(Qt::Key_A));
    // A held key is taken by the action, so the call returns true, but it neither adds nor
    // replaces a line.
    EXPECT_TRUE(f.key(Qt::Key_A, QEvent::KeyPress, true));
    EXPECT_FALSE(f.key(Qt::Key_B));
    // Two presses leave one row, since the second replaced the line that was still being placed.
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), "In progress");
    EXPECT_EQ(f.action.lines().ids().size(), 1u);

    // Complete lines from the shared state's pending measurements show their lengths.
    f.shared.pendingMeasurements = {{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 4, 0)}};
    f.shared.measurementsPending.emitSignal();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(1)->text(), "5.00 mm");
    // The newly added line becomes the current row, and that is the row Remove acts on below.
    EXPECT_EQ(list.currentRow(), 1);

    // Remove takes the current row's line; a switch to another tool takes all.
    control<QPushButton>(*f.page, "Remove")->click();
    EXPECT_EQ(list.count(), 1);
    // What is left is the line still in progress; deactivating drops that one as well.
    EXPECT_EQ(f.action.lines().ids().size(), 1u);
    f.action.deactivate();
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(f.action.lines().empty());
}

// The views on screen follow a line as it is placed: each click shows at once, without waiting
// for other input on the views.
TEST(MeasurementAction, PlacedLinesShowInTheViewsAtOnce)
{
    MeasurementPage f;
    GUI::QtDisplayWidget screen(&f.display);
    screen.resize(800, 800);
    screen.show();
    // A window that is not exposed gets no paint events, and the count below would stay at zero.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QCoreApplication::processEvents();
    Testing::PaintCounter counter;
    screen.canvas()->installEventFilter(&counter);

    control<QPushButton>(*f.page, "Add")->click();
    GUI::SliceView &axial = f.display.sliceView(0);
    const auto press = [&](const Eigen::Vector3d &world) {
        const Eigen::Vector2d px = axial.glView().viewState().project(world).head<2>();
        axial.handleInputEvent(GUI::InputEvent::mouse(GUI::InputEvent::Move, 0, 0, px));
        axial.handleInputEvent(GUI::InputEvent::mouse(GUI::InputEvent::Press, GUI::InputEvent::Left,
                                                      GUI::InputEvent::Left, px));
        axial.handleInputEvent(
            GUI::InputEvent::mouse(GUI::InputEvent::Release, GUI::InputEvent::Left, 0, px));
    };
    // Starting at the centre of the slice on show keeps both points in its plane, since the second
    // click moves only along x and y.
    const Eigen::Vector3d centre = axial.glSliceView().slice().slice().center();
    press(centre);
    // Paints caused by the first click are let through before the count is reset, so that any
    // paint counted later follows the second click.
    QCoreApplication::processEvents();
    counter.paints = 0;
    press(centre + Eigen::Vector3d(6, 8, 0));
    // Runs the event loop until a paint arrives, with no further input to the views. The time
    // limit only ends a test that would otherwise hang.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, Testing::kFailsafeMs))
        << "the completed line is not shown";
    EXPECT_EQ(control<QListWidget>(*f.page, "listWidget")->item(0)->text(), "10.00 mm");
    // The paint count shows that the screen was redrawn, not what was drawn; the recorded drawing
    // is searched for the label itself.
    const GL::DrawLog log = Testing::recordView(axial);
    EXPECT_TRUE(Testing::DrawLogInspector(log).hasText(axial.name(), "10.00 mm"));
    // The counter is declared after the screen and so destroyed before it; the filter comes off
    // while both exist.
    screen.canvas()->removeEventFilter(&counter);
}

TEST(MeasurementAction, AFileThatIsNoMeasurementFileAddsNothingAndSaysSo)
{
    MeasurementPage f;
    TemporaryDirectory folder;
    const QString path = QString::fromStdString(folder.path()) + "/broken.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The array and the object are left open, so parsing fails at the end of the text.
    file.write("{\"measurements\": [");
    file.close();
    // Both the file choice and the message that follows are answered in advance, because they run
    // inside the click on Import.
    FileDialogAnswers answers;
    answers.choose(path);
    ModalResponder::instance()->accept("broken.json");
    control<QPushButton>(*f.page, "Import")->click();
    EXPECT_EQ(control<QListWidget>(*f.page, "listWidget")->count(), 0);
    EXPECT_TRUE(f.action.lines().empty());
    // An empty list alone would also fit a silent failure, so the test wants proof that a dialog
    // was shown.
    ASSERT_FALSE(ModalResponder::instance()->seen().empty());
}

TEST(MeasurementAction, NeedsAMetricImage)
{
    MeasurementPage f;
    EXPECT_TRUE(f.action.isDataSetCompatible(f.project.dataSet()));
    // The spacing values equal those of the fixture; only the flag differs, so it alone makes the
    // image unsuitable.
    f.project.dataSet().image()->get(0)->setSpacing(Eigen::Vector3d::Ones(), false);
    EXPECT_FALSE(f.action.isDataSetCompatible(f.project.dataSet()));
}

}  // namespace
}  // namespace Quarvex::Testing
