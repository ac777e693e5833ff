#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/DrawLogInspector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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

TEST(PointBasedAnnotationManipulator, InA3DViewAPointKeepsItsDepthAndPlacingLeavesTheCamera)
{
    // Looking along -z, 1 mm a pixel: the pointer's world points lie on the plane z = 0.
    GUI::VolumeView volume("3D");
    volume.glVolumeView().setViewportSize(200, 200);
    const GlView &gl = volume.glView();
    AxialView axial;

    GlLine line;
    PointBasedAnnotationManipulator manipulator(line);
    // While placing, the 3D view's clicks and hovering are not the line's.
    EXPECT_FALSE(manipulator.press(V(5, 5, 0), InputEvent::Left, 0, gl));
    EXPECT_FALSE(manipulator.release(V(5, 5, 0), InputEvent::Left, 0, gl));
    EXPECT_TRUE(line.points().empty());
    manipulator.press(V(0, 0, 0), InputEvent::Left, 0, axial.gl());
    EXPECT_FALSE(manipulator.move(V(1, 1, 0), 0, 0, gl));
    ASSERT_TRUE(line.rubberBand());
    EXPECT_EQ(*line.rubberBand(), V(0, 0, 0)) << "the rubber band followed the 3D view's mouse";
    manipulator.press(V(20, 0, 0), InputEvent::Left, 0, axial.gl());
    ASSERT_EQ(manipulator.interactionMode(), PointBasedAnnotationManipulator::None);

    // The end point lies 40 mm behind the pointer's plane; taken where it shows, it moves 10 mm
    // up the screen and stays 40 mm deep.
    line.setPoints({V(0, 0, 0), V(20, 0, -40)});
    ASSERT_TRUE(manipulator.press(V(20, 1, 0), InputEvent::Left, 0, gl));
    EXPECT_TRUE(manipulator.move(V(20, 11, 0), InputEvent::Left, 0, gl));
    EXPECT_TRUE(manipulator.release(V(20, 11, 0), InputEvent::Left, 0, gl));
    EXPECT_EQ(line.points(), (std::vector<V>{V(0, 0, 0), V(20, 10, -40)}));
    EXPECT_EQ(line.labelText(), "45.83 mm");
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

namespace {

/// A noisy frame of `size` x `size` pixels of 1 mm with a bright disc of radius `radius`
/// around `centre`, its rim shaded so that the edge (halfway up) lies at the radius.
std::shared_ptr<SharedImage> discFrame(int size, const Eigen::Vector2d &centre, double radius)
{
    ImageDescriptor d(PixelType::UInt8, size, size, 1);
    auto image = TypedImage<uint8_t>::zeros(d);
    std::mt19937 random(5);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double r = (Eigen::Vector2d(x, y) - centre).norm();
            const double noise = double(random() % 41) - 20.0;
            image->at(x, y, 0)
                = uint8_t(std::lround(40 + 160 * std::clamp(radius + 0.5 - r, 0.0, 1.0) + noise));
        }
    return std::make_shared<SharedImage>(std::move(image));
}

/// The largest distance of the curve's points from the circle, in pixels.
double offCircle(const SharedImage &frame, const std::vector<V> &world,
                 const Eigen::Vector2d &centre, double radius)
{
    double worst = 0.0;
    for (const V &p : world)
        worst
            = std::max(worst, std::abs((frame.worldToPixel(p).head<2>() - centre).norm() - radius));
    return worst;
}

}  // namespace

TEST(SmartSplineManipulator, ClicksBesideAnEdgeGiveAnOutlineOnTheEdge)
{
    AxialView axial;
    const Eigen::Vector2d centre(64.3, 61.7);
    const double radius = 30.0;
    const auto frame = discFrame(128, centre, radius);
    // Five clicks three pixels off the rim, inside and outside by turns; the last with the
    // right button, which closes the outline.
    std::vector<V> clicks;
    for (int i = 0; i < 5; ++i) {
        const double a = 2 * M_PI * i / 5 + 0.3, r = radius + (i % 2 ? -3.0 : 3.0);
        clicks.push_back(
            frame->pixelToWorld({centre.x() + r * std::cos(a), centre.y() + r * std::sin(a), 0.0}));
    }
    GlSmartSpline spline;
    spline.setClosed(true);
    SmartSplineManipulator smart(spline, frame);
    EXPECT_EQ(smart.interactionMode(), PointBasedAnnotationManipulator::Placing);
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        if (i > 0) {
            // While placing, the line to the mouse runs along the rim, not across the disc.
            smart.move(clicks[i], 0, 0, axial.gl());
            ASSERT_GT(spline.pendingPath().size(), 10u);
            EXPECT_LT(offCircle(*frame, spline.pendingPath(), centre, radius), 1.0);
        }
        const int button = i + 1 < clicks.size() ? InputEvent::Left : InputEvent::Right;
        ASSERT_TRUE(smart.press(clicks[i], button, 0, axial.gl()));
        smart.release(clicks[i], button, 0, axial.gl());
    }
    EXPECT_EQ(smart.interactionMode(), PointBasedAnnotationManipulator::None);
    EXPECT_FALSE(spline.rubberBand());

    // Points along the whole rim, the closing stretch too, each within a pixel of the edge, and
    // so the spline through them.
    const std::vector<V> &points = spline.points();
    EXPECT_GE(points.size(), std::size_t(2 * M_PI * radius / SmartSplineManipulator::kSpacing));
    EXPECT_LT(offCircle(*frame, points, centre, radius), 1.0);
    EXPECT_LT(offCircle(*frame, Spline(points, true).polyline(Spline::kSamplesPerSegment), centre,
                        radius),
              1.0);
    // A plain spline through the same clicks misses the rim by pixels.
    EXPECT_GT(offCircle(*frame, Spline(clicks, true).polyline(Spline::kSamplesPerSegment), centre,
                        radius),
              2.5);

    // Once complete, a dragged point stays where the hand puts it.
    const V away = points[0] + V(4, 0, 0);
    ASSERT_TRUE(smart.press(points[0], InputEvent::Left, 0, axial.gl()));
    smart.move(away, InputEvent::Left, 0, axial.gl());
    smart.release(away, InputEvent::Left, 0, axial.gl());
    EXPECT_TRUE(spline.points()[0].isApprox(away));
}

TEST(SmartSplineManipulator, PlacesPlainPointsWhereThereIsNoEdgeOrOnAVolume)
{
    AxialView axial;
    ImageDescriptor flat(PixelType::UInt8, 64, 64, 1);
    ImageDescriptor volume(PixelType::UInt8, 64, 64, 8);
    for (const ImageDescriptor &d : {flat, volume}) {
        auto frame = std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(d));
        if (d.slices > 1)
            static_cast<TypedImage<uint8_t> &>(*frame->mem()).at(22, 20, 0) = 200;
        GlSmartSpline spline;
        spline.setClosed(true);
        SmartSplineManipulator smart(spline, frame);
        const std::vector<V> clicks
            = {frame->pixelToWorld({20, 20, 0}), frame->pixelToWorld({40, 20, 0}),
               frame->pixelToWorld({30, 40, 0})};
        for (std::size_t i = 0; i < clicks.size(); ++i)
            smart.press(clicks[i], i + 1 < clicks.size() ? InputEvent::Left : InputEvent::Right, 0,
                        axial.gl());
        EXPECT_EQ(spline.points(), clicks);
        EXPECT_EQ(smart.interactionMode(), PointBasedAnnotationManipulator::None);
    }
}
