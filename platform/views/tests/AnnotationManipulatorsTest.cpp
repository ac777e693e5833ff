#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/DrawLogInspector.h>

#include <gtest/gtest.h>

using namespace Quarvex;
using GUI::InputEvent;

namespace {

using V = Eigen::Vector3d;

/// An axial view of 1 pixel = 1 mm through the origin, 200 x 200 pixels.
struct AxialView
{
    AxialView() { view.glSliceView().setViewportSize(200, 200); }
    const GlView &gl() const { return view.glView(); }
    GUI::SliceView view{"Axial", Slice::Axial, true};
};

}  // namespace

TEST(PointBasedAnnotationManipulator, PlacesALineThenMovesItsPointsAndItself)
{
    AxialView axial;
    GlLine line;
    line.setLabelVisible(true);
    PointBasedAnnotationManipulator manipulator(line);
    int changes = 0;
    manipulator.signalChanged.connect([&](PointBasedAnnotationManipulator *m) {
        EXPECT_EQ(m, &manipulator);
        ++changes;
    });
    EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Placing);
    EXPECT_EQ(line.labelText(), "");

    // Click, move, click: the rubber band counts while placing.
    EXPECT_TRUE(manipulator.press(V(0, 0, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_TRUE(manipulator.release(V(0, 0, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_FALSE(manipulator.move(V(3, 4, 0), 0, 0, axial.gl()));
    EXPECT_EQ(line.labelText(), "5.00 mm");
    EXPECT_TRUE(manipulator.press(V(6, 8, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::None);
    EXPECT_EQ(line.points(), (std::vector<V>{V(0, 0, 0), V(6, 8, 0)}));
    EXPECT_FALSE(line.rubberBand());
    EXPECT_EQ(line.labelText(), "10.00 mm");
    EXPECT_GT(changes, 2);
    manipulator.release(V(6, 8, 0), InputEvent::Left, 0, axial.gl());

    // Complete: a press near a point drags it, near the line drags the line, elsewhere nothing.
    EXPECT_FALSE(manipulator.press(V(40, 40, 0), InputEvent::Left, 0, axial.gl()));
    ASSERT_TRUE(manipulator.press(V(6, 7, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::Editing);
    EXPECT_TRUE(manipulator.move(V(9, 12, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_TRUE(manipulator.release(V(9, 12, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_EQ(line.points()[1], V(9, 12, 0));
    EXPECT_EQ(line.labelText(), "15.00 mm");
    ASSERT_TRUE(manipulator.press(V(9, 12, 0), InputEvent::Left, 0, axial.gl()));
    manipulator.move(V(18, 24, 0), InputEvent::Left, 0, axial.gl());
    manipulator.release(V(18, 24, 0), InputEvent::Left, 0, axial.gl());
    // Midway, farther than the point radius from either end: the whole line.
    ASSERT_TRUE(manipulator.press(V(9, 12, 0), InputEvent::Left, 0, axial.gl()));
    manipulator.move(V(10, 12, 0), InputEvent::Left, 0, axial.gl());
    manipulator.release(V(10, 12, 0), InputEvent::Left, 0, axial.gl());
    EXPECT_EQ(line.points(), (std::vector<V>{V(1, 0, 0), V(19, 24, 0)}));

    // The view shows the length beside the last point.
    axial.view.glView().addObject(&line);
    const auto log = Testing::recordView(axial.view);
    EXPECT_TRUE(Testing::DrawLogInspector(log).hasText("Axial", "30.00 mm"));
}

TEST(PointBasedAnnotationManipulator, RightClickEndsAPolylineAndGivenPointsAreComplete)
{
    AxialView axial;
    GlLine line;
    PointBasedAnnotationManipulator polyline(line, 10);
    for (const V &p : {V(0, 0, 0), V(10, 0, 0)})
        polyline.press(p, InputEvent::Left, 0, axial.gl());
    EXPECT_EQ(polyline.interactionMode(), PointBasedAnnotationManipulator::Placing);
    polyline.press(V(10, 10, 0), InputEvent::Right, 0, axial.gl());
    EXPECT_EQ(polyline.interactionMode(), PointBasedAnnotationManipulator::None);
    EXPECT_EQ(line.points().size(), 3u);
    EXPECT_EQ(line.labelText(), "20.00 mm");

    GlLine given;
    given.setPoints({V(0, 0, 0), V(0, 2, 0)});
    PointBasedAnnotationManipulator complete(given);
    EXPECT_EQ(complete.interactionMode(), PointBasedAnnotationManipulator::None);
}

TEST(BoxAnnotationManipulator, HandlesResizeTheBoxAndTheInsideMovesIt)
{
    AxialView axial;
    GlBox box;
    box.setCenter(V(0, 0, 0));
    box.setExtent(V(20, 10, 6));
    BoxAnnotationManipulator editor(box);
    int changes = 0;
    editor.signalChanged.connect([&] { ++changes; });
    // Switched off, it does nothing and draws nothing.
    EXPECT_FALSE(editor.press(V(10, 5, 0), InputEvent::Left, 0, axial.gl()));
    editor.setEnabled(true);
    ASSERT_EQ(editor.sectionHandles(axial.gl()).size(), 9u);

    // The right edge's middle handle moves the right side only.
    ASSERT_TRUE(editor.press(V(10, 1, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_NE(editor.interactionMode(), 0);
    editor.move(V(14, 2, 0), InputEvent::Left, 0, axial.gl());
    editor.release(V(14, 2, 0), InputEvent::Left, 0, axial.gl());
    EXPECT_EQ(editor.interactionMode(), 0);
    EXPECT_TRUE(box.center().isApprox(V(2, 0, 0)));
    EXPECT_TRUE(box.extent().isApprox(V(24, 10, 6)));
    // The lower left corner, dragged past the opposite side: the box turns over, never negative.
    ASSERT_TRUE(editor.press(V(-10, -5, 0), InputEvent::Left, 0, axial.gl()));
    editor.move(V(30, 19, 0), InputEvent::Left, 0, axial.gl());
    editor.release(V(30, 19, 0), InputEvent::Left, 0, axial.gl());
    EXPECT_TRUE(box.center().isApprox(V(22, 12, 0)));
    EXPECT_TRUE(box.extent().isApprox(V(16, 14, 6)));
    // A drag inside, away from the handles, moves it; outside, the press is not taken.
    ASSERT_TRUE(editor.press(V(22, 12, 0), InputEvent::Left, 0, axial.gl()));
    editor.move(V(22, 0, 0), InputEvent::Left, 0, axial.gl());
    editor.release(V(22, 0, 0), InputEvent::Left, 0, axial.gl());
    EXPECT_TRUE(box.center().isApprox(V(22, 0, 0)));
    EXPECT_FALSE(editor.press(V(-40, 0, 0), InputEvent::Left, 0, axial.gl()));
    EXPECT_EQ(changes, 3);
    // Changes made to the box by others are not the editor's.
    box.setCenter(V(0, 0, 0));
    EXPECT_EQ(changes, 3);

    // A plane beyond the box shows no section and takes no press.
    Slice beyond = axial.view.glSliceView().slice().slice();
    beyond.setCenter(V(0, 0, 9));
    axial.view.glSliceView().slice().setSlice(beyond);
    EXPECT_TRUE(editor.sectionHandles(axial.gl()).empty());
    EXPECT_FALSE(editor.press(V(0, 0, 9), InputEvent::Left, 0, axial.gl()));
}
