// The geometric tools as a user reaches them in the project window: chosen in the tool panel,
// annotations placed with the mouse in the slice views, saved with the project's Save button and
// shown again after the project is opened anew.
#include "GeometricShell.h"
#include "io/GeometricAnnotationFiles.h"
#include "support/SampleProjectOnDisk.h"
#include "tools/geometric/ui/GeometricAnnotationsAction.h"
#include "tools/geometric/ui/MeasurementAction.h"

#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/DrawLogInspector.h>

#include <QFile>
#include <QListWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace Quarvex::Testing {
namespace {

/// Rows of the "Marks" layer's types (SampleProjectOnDisk.h).
constexpr int kTip = 0, kApex = 1, kBox = 2, kRuler = 3;

// Each test gets a fixture of its own, so each starts from a freshly written project in its own
// temporary directory, and no annotation or exported file carries over. Tests create their
// GeometricShell as a local object, so the window is gone before m_root is destroyed with the
// fixture.
class GeometricToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tools must be registered before a GeometricShell opens the project, or chooseTool
        // finds no row with their names and returns false.
        QuarvexVindra::registerGlobals();
        // The project has a subfolder of its own, which leaves the root free for files the tests
        // export, such as lines.json, without mixing them into the project.
        m_folder = QString::fromStdString(m_root.path()) + QStringLiteral("/project");
        writeSampleProjectOnDisk(m_folder, 1, SampleLayers::LabelsAndMarks);
    }

    /// The names the list shows under each type row.
    static std::vector<QString> listed(QTreeView &tree)
    {
        // Walks the two levels of the model, types on top and annotations below, so the names come
        // out grouped by type row and not in the order of placing. A type without annotations adds
        // nothing.
        std::vector<QString> out;
        QAbstractItemModel &model = *tree.model();
        for (int t = 0; t < model.rowCount(); ++t)
            for (int r = 0; r < model.rowCount(model.index(t, 0)); ++r)
                out.push_back(model.index(r, 0, model.index(t, 0)).data().toString());
        return out;
    }

    TemporaryDirectory m_root;
    QString m_folder;
};

bool near(const Eigen::Vector3d &a, const Eigen::Vector3d &b, double tolerance)
{
    return (a - b).norm() <= tolerance;
}

TEST_F(GeometricToolsTest, PlacedWithTheMouseSavedAndShownAgainAfterReopening)
{
    Eigen::Vector3d tip1, tip2, apex, lineStart, lineEnd;
    // Kept outside the block because it is compared again after the first window has closed. The
    // second window can then have these annotations only from the saved project.
    std::vector<GeometricAnnotation> placed;
    {
        GeometricShell shell(m_folder);
        ASSERT_TRUE(shell.chooseTool("Geometric Annotations"));
        ASSERT_NE(shell.control<QTreeView>("AnnotationsView"), nullptr);
        GUI::SliceView &axial = shell.sliceView(Slice::Axial);
        GUI::SliceView &coronal = shell.sliceView(Slice::Coronal);
        // Offsets are counted from the view's centre and reach 50 pixels to the side (the line
        // starts at -50). A viewport wider than 100 pixels has more than 50 on each side, so those
        // clicks stay inside the view horizontally.
        ASSERT_GT(axial.viewport().width(), 100);
        ASSERT_GT(coronal.viewport().width(), 100);
        const double mm = axial.glView().viewState().mmPerPixel();

        // Two Tip landmarks and one Apex landmark, each through "Add Landmark" and a click.
        const QPoint a1 = GeometricShell::canvasPoint(axial, {-40, -30});
        const QPoint a2 = GeometricShell::canvasPoint(axial, {30, -20});
        const QPoint a3 = GeometricShell::canvasPoint(axial, {10, 40});
        // The expected points come from the view's own unprojection of the click positions, read
        // before the first click, and not from anything the tool stored.
        tip1 = GeometricShell::worldAt(axial, a1);
        tip2 = GeometricShell::worldAt(axial, a2);
        apex = GeometricShell::worldAt(axial, a3);
        // The chosen type row decides what the next annotation becomes, so it is picked before the
        // add button. The second Tip relies on the type staying chosen, while "Add Landmark" is
        // pressed anew for each landmark.
        shell.chooseType(kTip);
        shell.clickButton("AddLandmark");
        shell.clickCanvas(a1);
        shell.clickButton("AddLandmark");
        shell.clickCanvas(a2);
        shell.chooseType(kApex);
        shell.clickButton("AddLandmark");
        shell.clickCanvas(a3);

        // A box on the volume: two corners in the axial view, the depth in the coronal view.
        shell.chooseType(kBox);
        shell.clickButton("AddBoundingBox");
        shell.clickCanvas(GeometricShell::canvasPoint(axial, {-20, -15}));
        shell.clickCanvas(GeometricShell::canvasPoint(axial, {25, 20}));
        shell.clickCanvas(GeometricShell::canvasPoint(coronal, {0, -12}));

        // A line: two clicks.
        shell.chooseType(kRuler);
        shell.clickButton("AddLineMeasurement");
        const QPoint l1 = GeometricShell::canvasPoint(axial, {-50, 10});
        const QPoint l2 = GeometricShell::canvasPoint(axial, {-10, 10});
        lineStart = GeometricShell::worldAt(axial, l1);
        lineEnd = GeometricShell::worldAt(axial, l2);
        shell.clickCanvas(l1);
        shell.clickCanvas(l2);

        // A copy of frame 0, in the order of placing. The checks below address the annotations by
        // that order: 0 and 1 are the Tips, 2 the Apex, 3 the box, 4 the line.
        placed = shell.layer().data()[0];
        ASSERT_EQ(placed.size(), 5u);
        const std::vector<uint64_t> types = {kTip, kTip, kApex, kBox, kRuler};
        for (std::size_t i = 0; i < placed.size(); ++i)
            EXPECT_EQ(placed[i].type, types[i]) << i;
        // One pixel's worth of millimetres, since mouse positions are whole pixels.
        const double tolerance = mm;
        // std::get throws when the annotation holds another kind of geometry, so each of these
        // lines also checks that the tool stored the right kind.
        EXPECT_TRUE(near(std::get<Eigen::Vector3d>(placed[0].geometry), tip1, tolerance));
        EXPECT_TRUE(near(std::get<Eigen::Vector3d>(placed[1].geometry), tip2, tolerance));
        EXPECT_TRUE(near(std::get<Eigen::Vector3d>(placed[2].geometry), apex, tolerance));
        const auto &box = std::get<Geometry::AlignedBox>(placed[3].geometry);
        const Eigen::Vector3d size = box.max - box.min;
        // The corners were clicked at (-20, -15) and (25, 20), which is 25 + 20 = 45 pixels across
        // and 20 + 15 = 35 down. The slack of two pixels allows one for each corner.
        EXPECT_NEAR(size.x(), 45 * mm, 2 * mm);
        EXPECT_NEAR(size.y(), 35 * mm, 2 * mm);
        EXPECT_GT(size.z(), 1.0) << "the coronal click gives the box its depth";
        const auto &line = std::get<Geometry::LineSegment>(placed[4].geometry);
        EXPECT_TRUE(near(line.start(), lineStart, tolerance));
        EXPECT_TRUE(near(line.end(), lineEnd, tolerance));

        // The list and the axial view show them.
        auto &tree = *shell.control<QTreeView>("AnnotationsView");
        // Numbers count within a type and start at 1: the Apex is third in the layer's data but is
        // listed as "Apex #1".
        EXPECT_EQ(listed(tree),
                  (std::vector<QString>{"Tip #1", "Tip #2", "Apex #1", "Box #1", "Ruler #1"}));
        const GL::DrawLog log = recordView(axial);
        const DrawLogInspector drawn(log);
        for (const char *name : {"Tip #1", "Tip #2", "Apex #1"})
            EXPECT_TRUE(drawn.hasText(axial.name(), name)) << name;

        shell.save();
        const auto *record = shell.dataSet().descriptor().geometricAnnotations();
        ASSERT_NE(record, nullptr);
        // Reads the file directly, past the open project, so that data still held in memory cannot
        // stand in for what the save wrote.
        const auto onDisk
            = IO::loadGeometricAnnotations(record->dataPath(), 1, record->layer()->types());
        ASSERT_TRUE(onDisk) << onDisk.error();
        ASSERT_EQ(onDisk->size(), 1u);
        EXPECT_EQ((*onDisk)[0], placed) << "the file holds what was placed, in frame 0";
    }

    // Opened anew, the dataset has them and the tool lists them again.
    GeometricShell again(m_folder);
    // The first window was destroyed at the end of the block above, so the project is never open
    // in both windows at once.
    EXPECT_EQ(again.layer().data()[0], placed);
    ASSERT_TRUE(again.chooseTool("Geometric Annotations"));
    EXPECT_EQ(listed(*again.control<QTreeView>("AnnotationsView")),
              (std::vector<QString>{"Tip #1", "Tip #2", "Apex #1", "Box #1", "Ruler #1"}));
}

TEST_F(GeometricToolsTest, MeasurementsShowTheirLengthAndGoToAFile)
{
    GeometricShell shell(m_folder);
    ASSERT_TRUE(shell.chooseTool("Measurements"));
    GUI::SliceView &axial = shell.sliceView(Slice::Axial);
    const QPoint from = GeometricShell::canvasPoint(axial, {-40, 0});
    const QPoint to = GeometricShell::canvasPoint(axial, {40, 30});
    // Both points lie in the same axial slice, 80 pixels apart across and 30 down, so the length
    // is about 85.4 pixels (the root of 6400 + 900) times the view's scale.
    const double length
        = (GeometricShell::worldAt(axial, to) - GeometricShell::worldAt(axial, from)).norm();

    shell.clickButton("Add");
    // Found while Measurements is the current page, because control() searches only that page. The
    // pointer is used again after switching tools, which relies on the page being kept and not
    // rebuilt.
    auto *list = shell.control<QListWidget>("listWidget");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    // The entry appears as soon as "Add" is pressed, before any point exists, and the second click
    // turns its text into the length.
    EXPECT_EQ(list->item(0)->text(), "In progress");
    shell.clickCanvas(from);
    shell.clickCanvas(to);
    EXPECT_EQ(list->item(0)->text(), QString::number(length, 'f', 2) + " mm");
    const GL::DrawLog log = recordView(axial);
    const DrawLogInspector drawn(log);
    EXPECT_TRUE(drawn.hasText(axial.name(), list->item(0)->text().toStdString()));

    const QString path = QString::fromStdString(m_root.path()) + "/lines.json";
    {
        // The answer has to be queued before the click, because the click is what asks for the
        // file.
        FileDialogAnswers answers;
        answers.choose(path);
        shell.clickButton("Export");
    }
    const auto read = MeasurementFile::read(path);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    ASSERT_EQ((*read)[0].size(), 2u);
    // Much tighter than the two decimals of the list: the file has to carry the points themselves,
    // not the rounded length.
    EXPECT_NEAR(((*read)[0][1] - (*read)[0][0]).norm(), length, 1e-9);

    // Another tool takes the lines away; importing the file brings them back.
    ASSERT_TRUE(shell.chooseTool("Pointer"));
    // The detour over another tool is needed: choosing the row that is already current would
    // change nothing in the combo box. The empty list then shows that the entry found after the
    // import came from the file.
    ASSERT_TRUE(shell.chooseTool("Measurements"));
    EXPECT_EQ(list->count(), 0);
    {
        FileDialogAnswers answers;
        answers.choose(path);
        shell.clickButton("Import");
    }
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QString::number(length, 'f', 2) + " mm");
}

// A line placed in a slice view is edited in the 3D view: its end point, taken where the 3D view
// draws it, follows the mouse parallel to the screen (its depth kept) while the camera stays, and
// the new length shows in the list and the 3D view and goes to the file.
TEST_F(GeometricToolsTest, MeasurementEndPointIsDraggedInThe3DView)
{
    GeometricShell shell(m_folder);
    ASSERT_TRUE(shell.chooseTool("Measurements"));
    GUI::SliceView &axial = shell.sliceView(Slice::Axial);
    shell.clickButton("Add");
    shell.clickCanvas(GeometricShell::canvasPoint(axial, {-40, 0}));
    shell.clickCanvas(GeometricShell::canvasPoint(axial, {40, 30}));
    const Eigen::Vector3d start
        = GeometricShell::worldAt(axial, GeometricShell::canvasPoint(axial, {-40, 0}));
    const Eigen::Vector3d end
        = GeometricShell::worldAt(axial, GeometricShell::canvasPoint(axial, {40, 30}));
    auto *list = shell.control<QListWidget>("listWidget");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1);
    ASSERT_EQ(list->item(0)->text(), QString::number((end - start).norm(), 'f', 2) + " mm");

    GUI::VolumeView &volume = shell.annotationPage().display().view3D();
    // Camera and pose are copied before the drag. The press position and the expected end point
    // are both worked out with this state, and the pose is what the view is compared with
    // afterwards.
    const GL::ViewState camera = volume.glView().viewState();
    const Eigen::Matrix4d pose = volume.glVolumeView().viewMatrix();
    const Eigen::Vector3d shown = camera.project(end);
    // project() counts from the view's own corner, while mouse events need canvas positions, so
    // the viewport's origin is added: the reverse of what worldAt does. Rounding can put the press
    // up to half a pixel beside the drawn point on each axis.
    const QPoint from(volume.viewport().x() + int(std::lround(shown.x())),
                      volume.viewport().y() + int(std::lround(shown.y())));
    ASSERT_TRUE(volume.viewport().contains(from));
    const QPoint by(30, -25);
    shell.dragCanvas(from, from + by);

    // The mouse's shift of (30, -25) pixels is added to the exact end point, not to the rounded
    // press position. A tool that made the point jump to the mouse would be off by that rounding
    // and miss the 1e-6 tolerance below.
    const Eigen::Vector3d moved = end + camera.unprojectPixelIncrement(by.x(), by.y());
    const QString length = QString::number((moved - start).norm(), 'f', 2) + " mm";
    EXPECT_EQ(volume.glVolumeView().viewMatrix(), pose) << "the drag turned the camera";
    EXPECT_EQ(list->item(0)->text().toStdString(), length.toStdString());
    const GL::DrawLog log = recordView(volume);
    EXPECT_TRUE(DrawLogInspector(log).hasText(volume.name(), length.toStdString()));

    const QString path = QString::fromStdString(m_root.path()) + "/lines.json";
    {
        FileDialogAnswers answers;
        answers.choose(path);
        shell.clickButton("Export");
    }
    const auto read = MeasurementFile::read(path);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 1u);
    ASSERT_EQ((*read)[0].size(), 2u);
    // Only the grabbed end may move; the start stays where it was placed.
    EXPECT_TRUE(near((*read)[0][0], start, 1e-6));
    EXPECT_TRUE(near((*read)[0][1], moved, 1e-6)) << "the end point left its depth";
}

TEST_F(GeometricToolsTest, FirstOfATypeShowsUnderItsOpenRow)
{
    GeometricShell shell(m_folder);
    ASSERT_TRUE(shell.chooseTool("Geometric Annotations"));
    auto &tree = *shell.control<QTreeView>("AnnotationsView");
    GUI::SliceView &axial = shell.sliceView(Slice::Axial);
    // This index is held through both rounds, so the test counts on the type rows staying in place
    // while annotations come and go below them.
    const QModelIndex apexRow = tree.model()->index(kApex, 0);
    ASSERT_EQ(tree.model()->rowCount(apexRow), 0);

    // The first Apex, on a list opened before the type had any; then again after the type's
    // last annotation went (the emptied row closes).
    for (const char *when : {"first ever", "after the last one was removed"}) {
        SCOPED_TRACE(when);
        shell.chooseType(kApex);
        shell.clickButton("AddLandmark");
        shell.clickCanvas(GeometricShell::canvasPoint(axial, {10, 10}));
        ASSERT_EQ(tree.model()->rowCount(apexRow), 1);
        EXPECT_TRUE(tree.isExpanded(apexRow));
        const QModelIndex first = tree.model()->index(0, 0, apexRow);
        // A tree view has no valid rectangle for a row under a collapsed parent, so this checks
        // what is laid out, beyond the expanded flag.
        EXPECT_TRUE(tree.visualRect(first).isValid()) << "the new row is not shown";
        // Removes the only annotation of frame 0 directly in the layer, which empties the Apex row
        // for the second round.
        shell.layer().remove(0, 0);
        ASSERT_EQ(tree.model()->rowCount(apexRow), 0);
    }
}

// What the slice views show of other slices is what the mouse can take: the nearest landmark
// of the whole frame; a box only where the mouse lies inside it on all three axes.
TEST_F(GeometricToolsTest, LandmarksOfOtherSlicesArePickedWhereTheyShow)
{
    GeometricShell shell(m_folder);
    ASSERT_TRUE(shell.chooseTool("Geometric Annotations"));
    GUI::SliceView &axial = shell.sliceView(Slice::Axial);
    const double mm = axial.glView().viewState().mmPerPixel();
    const QPoint at = GeometricShell::canvasPoint(axial, {-30, 20});
    const Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // the axial view looks along z
    GeometricAnnotation above;
    above.type = kTip;
    above.geometry = Eigen::Vector3d(GeometricShell::worldAt(axial, at) + 3.0 * normal);
    shell.layer().add(0, above);
    GeometricAnnotation box;
    box.type = kBox;
    const Eigen::Vector3d centre
        = GeometricShell::worldAt(axial, GeometricShell::canvasPoint(axial, {30, -20}));
    // The box reaches 8 pixels to each side of the click position but starts 2 mm off the slice
    // and ends at 6 mm. The click is therefore inside it on x and y and outside on z alone.
    box.geometry = Geometry::AlignedBox(centre + Eigen::Vector3d(-8 * mm, -8 * mm, 2.0),
                                        centre + Eigen::Vector3d(8 * mm, 8 * mm, 6.0));
    shell.layer().add(0, box);
    // Starts without a focus, so the one found after the click on the landmark has to come from
    // that click.
    shell.layer().clearFocus();

    const GL::DrawLog log = recordView(axial);
    EXPECT_TRUE(DrawLogInspector(log).hasText(axial.name(), "Tip #1"))
        << "the landmark 3 mm above the slice shows in it";

    shell.chooseType(kTip);
    shell.clickCanvas(at);
    ASSERT_TRUE(shell.layer().focus());
    EXPECT_EQ(*shell.layer().focus(), (std::pair<uint64_t, uint64_t>(0, 0)));

    shell.chooseType(kBox);
    shell.clickCanvas(GeometricShell::canvasPoint(axial, {30, -20}));
    // The landmark picked before had the focus, so this also requires that it was given up.
    EXPECT_FALSE(shell.layer().focus()) << "the slice lies outside the box in depth";
}

TEST_F(GeometricToolsTest, SpaceSwitchesThePageWithTheMouse)
{
    GeometricShell shell(m_folder);
    ASSERT_TRUE(shell.chooseTool("Geometric Annotations"));
    auto *addLandmark = shell.control<QAbstractButton>("AddLandmark");
    ASSERT_NE(addLandmark, nullptr);
    ASSERT_TRUE(addLandmark->isEnabled());

    QWidget *canvas = shell.displayWidget().canvas();
    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_FALSE(addLandmark->isEnabled());
    EXPECT_FALSE(shell.control<QTreeView>("AnnotationsView")->isEnabled());
    // A click on the switched-off page changes nothing.
    QTest::mouseClick(addLandmark, Qt::LeftButton);
    EXPECT_FALSE(addLandmark->isChecked());

    QTest::keyClick(canvas, Qt::Key_Space);
    EXPECT_TRUE(addLandmark->isEnabled());
    QTest::mouseClick(addLandmark, Qt::LeftButton);
    // The same click now works, which shows that the earlier one failed because the page was
    // switched off and not because it missed the button.
    EXPECT_TRUE(addLandmark->isChecked());
}

}  // namespace
}  // namespace Quarvex::Testing
