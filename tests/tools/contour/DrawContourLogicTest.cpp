/*
 * Drives the contour tool through a ContourToolScene and reads the outcome back from label map
 * pixels, stored contours, table rows, frame marks and recorded messages. Drawing follows one
 * path: a kind is chosen by its index, presses on the shown frame add points, a right click closes
 * the shape, and accepting it stores the contour and, on frames, writes its pixels. Label, kind
 * and frame therefore have to be set before the drawing starts. Clearing, propagation, tracing and
 * file exchange then work on what was stored. Each test builds its own scenes, so no state passes
 * from one to the next.
 */
#include "ContourToolScene.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/FrameInfoDataComponent.h"
#include "tools/contour/ContourUndos.h"

#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/DrawLogInspector.h>

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {
namespace {

using Testing::ContourToolScene;

// With straight sides the square covers pixels 10 to 29 in both directions, which gives the 20 x
// 20 = 400 pixels that the tests count.
const std::vector<std::array<double, 2>> kSquare = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};

// Sends the press alone; a test that needs the release has to build that event itself. The result
// is the answer of deliverPageEvent, read by the tests as whether the tool took the key.
bool key(DrawContourLogic &logic, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, k, modifiers);
    return deliverPageEvent(logic, &event);
}

/// Polygons of A (20 x 20 from (10, 10)) and B (10 x 10 from (40, 40)) accepted on frame 0.
void acceptSquaresOfBothLabels(ContourToolScene &scene)
{
    // Straight sides give exact counts, 400 pixels for A and 100 for B. The kind must be set first
    // because drawThrough starts the drawing at once.
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    // Switched only after the first square is accepted, so that one stays with A. B is still the
    // active label when the helper returns.
    scene.selectLabel(2);
    scene.drawThrough({{40, 40}, {50, 40}, {50, 50}, {40, 50}});
    scene.logic->drawingSession().accept();
}

// Answers 0 when the label map has no frame information, so that a test fails on a comparison
// instead of dereferencing null.
int frameType(ContourToolScene &scene, int frame)
{
    const auto *info = scene.labelMap().components().get<FrameInfoDataComponent>();
    return info ? int(info->frameType(uint64_t(frame))) : 0;
}

TEST(DrawContourLogic, OffersSixKindsOnFramesAndClosedSplineAfterActivation)
{
    ContourToolScene scene;
    EXPECT_TRUE(scene.logic->isProjectCompatible());
    EXPECT_FALSE(scene.logic->isProjectCompatible(Flags<ProjectType>(), true));
    EXPECT_EQ(scene.logic->contourKinds().list(),
              (QStringList{"Closed PolyLine", "Closed Spline", "Closed Loop", "Smart Spline",
                           "Open Spline", "Open Polyline"}));
    // Index 1 is in force after activation, which is why tests that count exact pixels set the
    // kind to 0 first.
    EXPECT_EQ(scene.logic->contourKinds().current(), "Closed Spline");
    EXPECT_EQ(scene.logic->contourKinds().indexOfType(Seg::Contour::Type::OpenPolyline), 5);
    EXPECT_TRUE(scene.logic->store().multiFrame());
}

TEST(DrawContourLogic, VolumesOfferFourKindsAndKeepTheirContoursOutOfThePixels)
{
    // One frame of eight slices: the frame count comes first, then the slices.
    ContourToolScene scene(1, 8);
    EXPECT_TRUE(scene.logic->store().is3D());
    EXPECT_EQ(scene.logic->contourKinds().list(),
              (QStringList{"Closed PolyLine", "Closed Spline", "Open Spline", "Open Polyline"}));
    // The same type was at 5 for frames; without Closed Loop and Smart Spline it moves up to 3. An
    // index is only meaningful for the list it was taken from.
    EXPECT_EQ(scene.logic->contourKinds().indexOfType(Seg::Contour::Type::OpenPolyline), 3);
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    // The contour is stored and listed in the table although no pixel carries its label.
    EXPECT_EQ(scene.storage().size(0), 1);
    EXPECT_EQ(scene.count(1), 0);
    EXPECT_EQ(scene.logic->table().rows().size(), 1u);
}

// On a volume the accepted contour is not written into the label map but stays drawn in the
// view where it was drawn, through all its corners; taken back into editing, it is drawn once,
// by the drawing.
TEST(DrawContourLogic, AContourAcceptedOnAVolumeStaysDrawnInItsView)
{
    ContourToolScene scene(1, 8);
    GUI::SliceView &view = scene.display.view2D();
    // Points from world() lie at pixel depth 0, so the view's slice is centred there to show the
    // plane in which the square is drawn.
    Slice shown = view.glSliceView().slice().slice();
    shown.setCenter(scene.world(32, 32));
    view.glSliceView().slice().setSlice(shown);
    // The corners of the square where the view draws polylines, one entry per drawn outline.
    const auto drawnOutlines = [&] {
        // One number per outline makes both kinds of error visible: {4} is one complete outline,
        // {4, 4} would be the same square drawn twice, and an empty list would mean that nothing
        // was drawn.
        std::vector<int> cornersOfEach;
        const GL::DrawLog log = Testing::recordView(view);
        for (const GL::DrawItem *item :
             Testing::DrawLogInspector(log).items(view.name(), "GlPolyLine")) {
            // Items drawn as points can sit on the same corners without being an outline, and
            // would add entries of their own.
            if (item->kind == GL::PrimitiveKind::Points)
                continue;
            int corners = 0;
            // Each corner counts at most once per item, so an outline that repeats its first
            // vertex to close itself still gives 4.
            for (const auto &corner : kSquare)
                corners += std::any_of(
                    item->vertices.begin(), item->vertices.end(), [&](const Eigen::Vector3d &v) {
                        // Corners went through a pixel to world conversion, so they are compared
                        // with a small tolerance rather than for equality.
                        return (v - scene.world(corner[0], corner[1])).norm() < 1e-6;
                    });
            cornersOfEach.push_back(corners);
        }
        return cornersOfEach;
    };

    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    EXPECT_EQ(drawnOutlines(), std::vector<int>{4}) << "the drawing";
    scene.logic->drawingSession().accept();
    EXPECT_EQ(drawnOutlines(), std::vector<int>{4}) << "the accepted contour";
    EXPECT_EQ(scene.count(1), 0);

    scene.logic->retrieveContour(0, 0);
    // Without a drawing in progress the next check would pass on the stored contour alone and
    // prove nothing about editing.
    ASSERT_TRUE(scene.logic->drawingSession().drawing());
    EXPECT_EQ(drawnOutlines(), std::vector<int>{4}) << "the contour taken back into editing";
    scene.logic->drawingSession().accept();
    EXPECT_EQ(drawnOutlines(), std::vector<int>{4}) << "accepted again";
}

TEST(DrawContourLogic, FinishedLoopIsStoredAsAClosedSplineAndTheLoopStaysChosen)
{
    ContourToolScene scene;
    scene.logic->kind.setValue(2);  // Closed Loop
    scene.logic->draw();
    // The loop is traced in one press, many moves and one release, which drawThrough cannot do as
    // it makes separate clicks.
    Manipulator *m = scene.logic->drawingSession().manipulator();
    const GlView &view = scene.display.view2D().glView();
    m->press(scene.world(40, 30), GUI::InputEvent::Left, 0, view);
    // A circle of radius 10 around (30, 30) in 64 steps. Step 16 is a quarter turn and gives (30,
    // 40); step 64 is back at (40, 30), where the press was made.
    for (int i = 1; i <= 64; ++i) {
        const double a = 2.0 * M_PI * i / 64;
        m->move(scene.world(30 + 10 * std::cos(a), 30 + 10 * std::sin(a)), GUI::InputEvent::Left, 0,
                view);
    }
    m->release(scene.world(40, 30), GUI::InputEvent::Left, 0, view);
    // No accept() is called: the release alone ends the drawing and stores the contour.
    EXPECT_FALSE(scene.logic->drawingSession().drawing());
    ASSERT_EQ(scene.storage().size(0), 1);
    const Seg::Contour &c = scene.storage().contours(0)[0];
    EXPECT_EQ(c.type, Seg::Contour::Type::ClosedSpline);
    EXPECT_GE(c.points.size(), 8u);
    EXPECT_EQ(scene.at(30, 30), 1);
    // The circle's area is about 314 pixels. The margin of 40 leaves room for the spline's
    // deviation from the circle and for pixels cut by its edge.
    EXPECT_NEAR(scene.count(1), M_PI * 100, 40);
    // The stored type is ClosedSpline, yet the choice does not follow it, so the next drawing is a
    // loop again.
    EXPECT_EQ(scene.logic->contourKinds().current(), "Closed Loop");
}

TEST(DrawContourLogic, ChangingTheFrameWhileDrawingAcceptsTheContour)
{
    ContourToolScene scene;
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    // Nothing else ends the drawing here; the move of the focus does it.
    scene.showFrame(3);
    EXPECT_FALSE(scene.logic->drawingSession().drawing());
    // The pixels belong to frame 0, where the square was drawn, not to frame 3, which is shown by
    // the time it is accepted.
    EXPECT_EQ(scene.count(1, 0), 400);
    EXPECT_EQ(scene.logic->store().selectedContour(), nullptr);
    EXPECT_TRUE(scene.logic->table().rows().empty());  // the focus frame's list
}

TEST(DrawContourLogic, AcceptedPolygonWritesPixelsRowAndFrameMark)
{
    ContourToolScene scene;
    // The frame has to be shown before drawing, since world() converts pixels with the geometry of
    // the shown frame.
    scene.showFrame(2);
    scene.logic->kind.setValue(0);  // Closed PolyLine
    scene.drawThrough(kSquare);
    EXPECT_TRUE(scene.logic->drawingSession().contourClosed());
    EXPECT_EQ(scene.count(1, 2), 0);  // nothing written before accepting
    EXPECT_TRUE(key(*scene.logic, Qt::Key_Return));
    EXPECT_FALSE(scene.logic->drawingSession().drawing());
    EXPECT_EQ(scene.count(1, 2), 400);
    // The two opposite corners show that the start is included and the end is not: (10, 10) is
    // filled and (30, 30) is empty.
    EXPECT_EQ(scene.at(10, 10, 2), 1);
    EXPECT_EQ(scene.at(30, 30, 2), 0);
    const auto rows = scene.logic->table().rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "A 1");
    // Frames are counted from 1 in the table, so frame index 2 reads "3".
    EXPECT_EQ(rows[0].frameText, "3");
    EXPECT_EQ(rows[0].mode, "Manual");
    EXPECT_EQ(frameType(scene, 2), int(FrameInfoDataComponent::Annotated));
    // The marker is a callback held in the shared state, so it is checked for being set before it
    // is called.
    ASSERT_TRUE(scene.shared.frameMarker);
    EXPECT_EQ(scene.shared.frameMarker(2), std::make_pair(true, scene.shared.contourFrameColor));
    EXPECT_FALSE(scene.shared.frameMarker(1).first);
}

TEST(DrawContourLogic, WithoutActiveLabelDrawShowsTheErrorAndAddsNothing)
{
    ContourToolScene scene;
    // The list is emptied without emitting the changed signal, so draw() has to find out for
    // itself that no label is active.
    scene.shared.labelMap.active.clear();
    scene.logic->draw();
    ASSERT_EQ(scene.messages.size(), 1u);
    EXPECT_EQ(scene.messages[0].first, "Add contour");
    EXPECT_EQ(scene.messages[0].second,
              "Cannot create a contour. Have you selected an active label?");
    EXPECT_FALSE(scene.logic->drawingSession().drawing());
    EXPECT_FALSE(scene.storage().hasContours(0));
}

TEST(DrawContourLogic, ContourOfTwoPointsIsRemovedWhenAccepted)
{
    ContourToolScene scene;
    // The kind is left at Closed Spline, so this covers the closed shape that two points cannot
    // span. Accepting drops the contour instead of storing it.
    scene.logic->draw();
    scene.click(10, 10);
    scene.click(20, 20, GUI::InputEvent::Right);
    scene.logic->drawingSession().accept();
    EXPECT_FALSE(scene.storage().hasContours(0));
    EXPECT_EQ(scene.count(1), 0);
}

TEST(DrawContourLogic, UndoAfterANewEditReturnsToTheStateUndoneTo)
{
    ContourUndos undos;
    Seg::Contour a, b, c, d;
    a.name = "A";
    b.name = "B";
    c.name = "C";
    d.name = "D";
    // After the three pushes the history is A, B, C and the position is at C.
    for (const Seg::Contour *x : {&a, &b, &c})
        undos.push({*x, false});
    // previous() moves the position as well as returning the entry, so the order of these calls
    // matters.
    ASSERT_EQ(undos.previous()->contour.name, "B");
    // Pushing while standing at B drops C, the undone entry, and leaves A, B, D. Were C kept, the
    // next step back from D would land on it.
    undos.push({d, false});
    EXPECT_EQ(undos.current()->contour.name, "D");
    EXPECT_EQ(undos.previous()->contour.name, "B");
    EXPECT_EQ(undos.previous()->contour.name, "A");
    // At the oldest entry there is nothing further back; the answer is null and callers have to
    // check for it.
    EXPECT_EQ(undos.previous(), nullptr);

    // Through the tool: placing three points, undo, a fourth point, undo shows two points.
    ContourToolScene scene;
    scene.logic->kind.setValue(0);
    scene.logic->draw();
    scene.click(10, 10);
    scene.click(30, 10);
    scene.click(30, 30);
    // Each placed point is one step, so a single undo takes three points to two.
    EXPECT_TRUE(key(*scene.logic, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(scene.logic->store().selectedContour()->points.size(), 2u);
    // This adds a third point to the two that were left. It replaces the undone (30, 30) in the
    // history, so the redo below brings back (10, 30).
    scene.click(10, 30);
    EXPECT_TRUE(key(*scene.logic, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(scene.logic->store().selectedContour()->points.size(), 2u);
    // Redo takes the new point back; Ctrl+Shift+Z is not the redo key by default.
    EXPECT_FALSE(key(*scene.logic, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(key(*scene.logic, Qt::Key_Y, Qt::ControlModifier));
    EXPECT_EQ(scene.logic->store().selectedContour()->points.size(), 3u);
}

TEST(DrawContourLogic, RetrievingAContourLetsItBeEditedAndRemovingItKeepsOtherLabels)
{
    ContourToolScene scene;
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    scene.disc(0, 20, 20, 3, 2);  // label B painted over the contour
    // The disc's pixel count is measured rather than computed, because only its staying the same
    // matters below.
    const int b = scene.count(2);
    scene.logic->retrieveContour(0, 0);
    EXPECT_TRUE(scene.logic->drawingSession().drawing());
    EXPECT_TRUE(scene.logic->drawingSession().contourClosed());
    // Only pixels that still hold A are cleared; those that B took over inside the square are not
    // touched.
    EXPECT_EQ(scene.count(1), 0);  // its pixels leave while it is edited
    EXPECT_EQ(scene.count(2), b);
    // Drag the whole shape 10 pixels to the right and accept.
    scene.drag(20, 20, 30, 20);
    // The press at (20, 20) is inside the square and away from its corners, so the whole shape
    // moves. It then spans x from 20 to 39 with y unchanged, which fills (35, 20) and frees (12,
    // 12).
    scene.logic->drawingSession().accept();
    EXPECT_EQ(scene.at(35, 20), 1);
    EXPECT_EQ(scene.at(12, 12), 0);
    // The edited contour takes the place of the stored one; a second row would mean that both were
    // kept.
    EXPECT_EQ(scene.logic->table().rows().size(), 1u);
    // Discarding an edited contour deletes it.
    scene.logic->retrieveContour(0, 0);
    scene.logic->drawingSession().discard();
    EXPECT_FALSE(scene.storage().hasContours(0));
}

TEST(DrawContourLogic, ClickOnAStoredContourPicksItAndHoverNamesIt)
{
    // Outlives the scene, whose deactivation hides the hover text.
    std::vector<QString> hovered;
    ContourToolScene scene;
    scene.logic->showHover
        = [&](const QString &text, std::optional<QColor>) { hovered.push_back(text); };
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    // The pixel lookup behind hover and picking is computed in the background, so it must be
    // complete before the mouse position can be matched to a contour.
    scene.logic->waitForInstanceImage();
    // A plain hover names the contour but answers false, whereas the two calls below, which pick
    // and accept, answer true.
    EXPECT_FALSE(scene.logic->onMouseMoved(false, false, scene.world(20, 20)));
    ASSERT_FALSE(hovered.empty());
    EXPECT_EQ(hovered.back(), "A 1");
    EXPECT_TRUE(scene.logic->onMouseMoved(true, false, scene.world(20, 20)));
    EXPECT_TRUE(scene.logic->drawingSession().drawing());
    EXPECT_EQ(scene.logic->table().selectedRow(), 0);
    // A click on the background accepts it again.
    EXPECT_TRUE(scene.logic->onMouseMoved(true, false, scene.world(50, 50)));
    EXPECT_FALSE(scene.logic->drawingSession().drawing());
    EXPECT_EQ(scene.count(1), 400);
}

TEST(DrawContourLogic, ClearKeepsMarksOfFramesWithPixelsAndForgetsClearedContours)
{
    ContourToolScene scene;
    acceptSquaresOfBothLabels(scene);
    ASSERT_TRUE(scene.dataSet->hasData(0));

    // Clear all over every frame, pixels preserved: the frame still counts as holding data.
    scene.logic->clearFrames.mode.setValue(4);  // all frames
    // Removes the contours but leaves the pixels they had written.
    scene.logic->preserveSegmentation.setValue(true);
    scene.logic->removeAllContours();
    // Asked through get(), because the scene's storage() creates the component when it is absent
    // and would hide that it was removed.
    EXPECT_EQ(scene.labelMap().components().get<Seg::ContoursStorageComponent>(), nullptr);
    EXPECT_EQ(scene.count(1), 400);
    EXPECT_TRUE(scene.dataSet->hasData(0));
}

TEST(DrawContourLogic, ClearOnlyActiveLabelRemovesThoseContoursForGood)
{
    ContourToolScene scene;
    acceptSquaresOfBothLabels(scene);
    // The helper leaves B active, so A has to be selected again before a clear that depends on the
    // active label.
    scene.selectLabel(1);
    scene.logic->clearOnlyActiveLabel.setValue(true);
    scene.logic->removeAllContours();
    EXPECT_EQ(scene.count(1), 0);
    EXPECT_EQ(scene.count(2), 100);
    // A new contour rewrites the frame: the cleared one does not come back.
    scene.drawThrough({{5, 50}, {15, 50}, {15, 60}, {5, 60}});
    // Accepting writes frame 0 anew from its stored contours. Had A's first square only lost its
    // pixels and stayed in the storage, it would be filled again here.
    scene.logic->drawingSession().accept();
    // Just the new 10 x 10 square; 500 would mean that the cleared one had returned.
    EXPECT_EQ(scene.count(1), 100);
    EXPECT_EQ(scene.at(20, 20), 0);
    // B's square and the new one of A.
    EXPECT_EQ(scene.storage().size(0), 2);
}

TEST(DrawContourLogic, PropagationFillsTheFramesBetweenKeyFramesAndReplacesItsResult)
{
    ContourToolScene scene;
    // Kind 1 is Closed Spline, so the contours made in between are expected to be splines too.
    scene.logic->kind.setValue(1);
    scene.drawThrough({{10, 10}, {30, 10}, {30, 30}, {10, 30}});
    scene.logic->drawingSession().accept();
    scene.showFrame(4);
    scene.drawThrough({{30, 30}, {50, 30}, {50, 50}, {30, 50}});
    scene.logic->drawingSession().accept();
    scene.logic->direction.setValue(1);  // backward from frame 4 to frame 0
    scene.logic->propagateContours();
    EXPECT_TRUE(scene.messages.empty());
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        // Stops the test here on a miss, since the next line takes the first contour of the frame.
        ASSERT_EQ(scene.storage().size(f), 1);
        const Seg::Contour &c = scene.storage().contours(f)[0];
        EXPECT_EQ(c.creationMode, Seg::Contour::AutomaticModes);
        EXPECT_EQ(c.type, Seg::Contour::Type::ClosedSpline);
        EXPECT_EQ(c.name, "A 1");
        // Only a lower bound: splines through the corners have curved sides and do not cover
        // exactly 400 pixels.
        EXPECT_GT(scene.count(1, f), 300);
        EXPECT_EQ(frameType(scene, f), int(FrameInfoDataComponent::Propagated));
    }
    // The blend moves from frame 0's square towards frame 4's.
    EXPECT_EQ(scene.at(15, 15, 1), 1);
    // An even blend shifts the shape by 20 / 4 = 5 pixels a frame. Its corners are then near 15
    // and 35 on frame 1 and near 25 and 45 on frame 3, so (40, 40) is inside on frame 3 and (45,
    // 45) outside on frame 1.
    EXPECT_EQ(scene.at(40, 40, 3), 1);
    EXPECT_EQ(scene.at(45, 45, 1), 0);
    // A second run replaces the propagated contours of the first; if it added to them, each frame
    // would hold two.
    scene.logic->propagateContours();
    for (int f = 1; f <= 3; ++f)
        EXPECT_EQ(scene.storage().size(f), 1);
}

// B chooses the backward direction; the press and the release each run the propagation, and
// each run on a frame without contours says so.
TEST(DrawContourLogic, KeyBPropagatesBackwardOnThePressAndTheRelease)
{
    ContourToolScene scene;
    EXPECT_TRUE(key(*scene.logic, Qt::Key_B));
    // Built by hand because key() sends presses only.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier);
    EXPECT_TRUE(deliverPageEvent(*scene.logic, &release));
    EXPECT_EQ(scene.logic->operation.value(), DrawContourLogic::Propagate);
    EXPECT_EQ(scene.logic->direction.value(), 1);
    const auto noContours
        = std::make_pair(QString("Propagation"), QString("No contours in this frame"));
    // Compares the whole list, so a third message would fail the test as well as a missing one.
    EXPECT_EQ(scene.messages, (decltype(scene.messages){noContours, noContours}));
}

TEST(DrawContourLogic, TwoHandDrawnContoursOfOneKeyStopPropagationBeforeAnyChange)
{
    ContourToolScene scene;
    scene.logic->kind.setValue(0);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    scene.showFrame(4);
    scene.drawThrough(kSquare);
    scene.logic->drawingSession().accept();
    // A second contour of the same key on the focus frame.
    Seg::Contour twin = scene.storage().contours(4)[0];
    // The copy has the same name and label as the original, so the contour on frame 0 has two
    // candidates on frame 4.
    scene.storage().add(twin);
    // Contours and pixels are copied before the run, so that a propagation which changed something
    // before reporting the error would be noticed.
    const Seg::ContoursStorageComponent before = scene.storage();
    const std::vector<uint8_t> pixels = scene.copy(2);
    scene.logic->direction.setValue(1);
    scene.logic->propagateContours();
    ASSERT_EQ(scene.messages.size(), 1u);
    EXPECT_EQ(scene.messages[0].first, "Propagation");
    EXPECT_EQ(scene.messages[0].second, "An error occurred during the propagation. A contour in "
                                        "the focus frame could not be found.");
    EXPECT_TRUE(scene.storage() == before);
    EXPECT_EQ(scene.copy(2), pixels);
}

TEST(DrawContourLogic, GenerationListsTwoContoursAndFilesRestoreThem)
{
    ContourToolScene scene;
    scene.disc(0, 15, 15, 5, 1);
    scene.disc(0, 45, 45, 6, 1);
    // Tracing turns painted pixels into contours and must not write to them; the copy is compared
    // after the run.
    const std::vector<uint8_t> pixels = scene.copy();
    scene.logic->generationFrames.mode.setValue(0);  // this frame
    scene.logic->generateContours();
    const auto rows = scene.logic->table().rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "A 1");
    EXPECT_EQ(rows[1].name, "A 2");
    EXPECT_EQ(rows[0].mode, "Automatic");
    EXPECT_EQ(scene.copy(), pixels);

    Testing::TemporaryDirectory folder;
    for (const char *name : {"c.xml", "c.json"}) {
        SCOPED_TRACE(name);
        auto written = scene.logic->exportContours(folder.file(name));
        // Both levels have to hold: the export returned a result, and that result is true.
        ASSERT_TRUE(written && *written);
        // A new scene has neither pixels nor contours, so the rows listed below can only come from
        // the file.
        ContourToolScene empty;
        ASSERT_TRUE(empty.logic->importContours(folder.file(name)));
        const auto imported = empty.logic->table().rows();
        ASSERT_EQ(imported.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(imported[i].name, rows[i].name);
    }
}

TEST(DrawContourLogic, GenerationKeepsEachContourOnItsOwnFrameAndACancelChangesNothing)
{
    ContourToolScene scene;
    scene.disc(0, 15, 15, 5, 1, 2);
    scene.disc(0, 45, 45, 6, 1, 3);
    // The frames are given in descending order, so outlines assigned by position in the list
    // instead of by frame would be swapped.
    scene.logic->generateContours({1}, {3, 2});
    ASSERT_EQ(scene.storage().size(2), 1);
    ASSERT_EQ(scene.storage().size(3), 1);
    EXPECT_EQ(scene.storage().size(0) + scene.storage().size(1) + scene.storage().size(4), 0);
    // Each outline lies around its own frame's disc.
    for (const auto &[frame, centre] : {std::pair{2, 15.0}, std::pair{3, 45.0}}) {
        const Seg::Contour &contour = scene.storage().contours(frame)[0];
        EXPECT_EQ(contour.frame, frame);
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const Eigen::Vector3d &point : contour.points)
            mean += point;
        mean /= double(contour.points.size());
        // The mean of the outline's points lies at the centre of a disc, so it should return to
        // pixel 15 on frame 2 and 45 on frame 3, within one pixel.
        const Eigen::Vector3d pixel = scene.image().get(frame)->worldToPixel(mean);
        EXPECT_NEAR(pixel.x(), centre, 1.0);
        EXPECT_NEAR(pixel.y(), centre, 1.0);
    }

    // A cancelled run leaves the earlier contours, though it would have replaced them.
    struct Cancelling : Progress
    {
        void onTaskAdded(Task *task) override { task->setWasCanceled(); }
    };
    // Frame 2 now has two discs but one stored contour, so a run that went through would change
    // the storage.
    scene.disc(0, 45, 15, 5, 1, 2);
    const Seg::ContoursStorageComponent before = scene.storage();
    // Runs the tracing work directly in the calling thread with the cancelling progress, which
    // stays alive until the work returns.
    scene.logic->runTracing = [](const std::function<void(Progress &)> &work) {
        Cancelling progress;
        work(progress);
    };
    scene.logic->generateContours({1}, {2, 3});
    EXPECT_TRUE(scene.storage() == before);
}

}  // namespace
}  // namespace Quarvex
