/*
 * Checks how mouse input reaches manipulators and which parts of 3D objects a view shows. An event
 * sent to a view is turned into a world point on its slice and offered to the manipulator, whose
 * return value decides whether the event counts as consumed. A manipulator may change an object
 * and notify its listeners, and the next recorded drawing shows the result. The object tests place
 * lines and boxes on, near and off the slice plane and compare the recorded vertices.
 */
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;
using GUI::InputEvent;

namespace {

struct Recorder : ManipulatorListener
{
    std::vector<unsigned> codes;
    void onManipulatorEvent(Manipulator *, void *code) override
    {
        // The code arrives as an untyped pointer and is copied at once, so the recorder does not
        // depend on how long the pointed-to value lives.
        codes.push_back(*static_cast<unsigned *>(code));
    }
};

/// Places a point on a left click and tells its listeners.
class PointPlacer : public Manipulator
{
public:
    explicit PointPlacer(GlPoint &point)
        : m_point(point)
    {
    }
    bool press(const Eigen::Vector3d &world, int button, int, const GlView &) override
    {
        // Returning false leaves the event unconsumed, so other buttons remain available to the
        // view.
        if (button != InputEvent::Left)
            return false;
        // The point moves before the listeners are told, so a listener that reads the position in
        // its callback gets the new one.
        m_point.setPosition(world);
        notify(PointAdded);
        return true;
    }

private:
    // Only a reference is kept, so the point must outlive this manipulator.
    GlPoint &m_point;
};

}  // namespace

TEST(Manipulators, LambdaManipulatorSeesHeldButtonsAndWorldPoints)
{
    GUI::SliceView view("Axial", Slice::Axial, true);
    view.glSliceView().setViewportSize(100, 80);
    view.glSliceView().setScale(0.5);
    struct Call
    {
        bool primary, other;
        Eigen::Vector3d world;
    };
    std::vector<Call> calls;
    Seg::LambdaManipulator manipulator(
        [&](bool primary, bool other, const Eigen::Vector3d &w, const GlView &) {
            calls.push_back({primary, other, w});
            return primary;
        });
    view.addViewObject(&manipulator);
    // The third argument is the set of buttons held after the event, as bits: 1 is the primary
    // button and 2 the other one. The masks 1, 3, 2 and 0 below give the four pairs in the table
    // of expected states.
    const auto r1 = view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {60, 40}));
    view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 2, 3, {60, 40}));
    view.handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 2, {70, 40}));
    const auto r4 = view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, {70, 50}));
    // All four events reach the function, even the ones it declines by returning false.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(r1.consumed);
    EXPECT_FALSE(r4.consumed);  // hovering: primary not held, so not used
    const std::vector<std::pair<bool, bool>> held
        = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].primary, held[i].first) << i;
        EXPECT_EQ(calls[i].other, held[i].second) << i;
    }
    // Pixel (60, 40) is 10 px right of the centre: 5 mm along x on the slice through 0.
    EXPECT_TRUE(calls[0].world.isApprox(Eigen::Vector3d(5, 0, 0)));
    // Pixel (70, 50) is 20 px right of the centre (50, 40) and 10 px along y, so at 0.5 mm per
    // pixel it is (10, 5).
    EXPECT_TRUE(calls[3].world.isApprox(Eigen::Vector3d(10, 5, 0)));
}

TEST(Manipulators, InteractiveObjectDrawsAndManipulates)
{
    GUI::SliceView view("Axial", Slice::Axial, true);
    view.glSliceView().setViewportSize(100, 80);
    Interactive<GlPoint, PointPlacer> *object = nullptr;
    auto point = std::make_unique<GlPoint>(Eigen::Vector3d(0, 0, 7));
    // The reference is taken before the pointer is moved away. Moving a unique_ptr leaves the
    // point at its address, so the reference handed to the placer stays valid.
    GlPoint &p = *point;
    auto owned = std::make_unique<Interactive<GlPoint, PointPlacer>>(std::move(point), p);
    object = owned.get();
    Recorder recorder;
    object->manip().addListener(&recorder);
    // Added through the view's adapter, as tools do: drawn and given input.
    InteractiveViewAdapter(&view).addObject(object);
    // Off the slice (z = 7): not drawn.
    EXPECT_TRUE(
        Testing::DrawLogInspector(Testing::recordView(view)).items("Axial", "GlPoint").empty());
    // A click places it on the slice: drawn, listener told.
    EXPECT_TRUE(
        view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {20, 30})).consumed);
    EXPECT_EQ(recorder.codes, std::vector<unsigned>{Manipulator::PointAdded});
    const auto log = Testing::recordView(view);
    const auto items = Testing::DrawLogInspector(log).items("Axial", "GlPoint");
    ASSERT_EQ(items.size(), 1u);
    // The view keeps its scale of 1 mm per pixel here: (20 - 50, 30 - 40) gives (-30, -10). The
    // old z of 7 is replaced by 0, the height of the slice.
    EXPECT_TRUE(items[0]->vertices[0].isApprox(Eigen::Vector3d(-30, -10, 0)));
    // A second temporary adapter can remove what the first one added, so the adapter itself need
    // not be kept alive. Removal must end both drawing and input.
    InteractiveViewAdapter(&view).removeObject(object);
    EXPECT_TRUE(view.glView().objects().empty());
    EXPECT_FALSE(
        view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {20, 30})).consumed);
}

TEST(GlObjects, SliceViewsShowWhatLiesOnTheirPlane)
{
    GUI::SliceView axial("Axial", Slice::Axial, true);
    axial.glSliceView().setViewportSize(200, 200);
    GUI::VolumeView volume("3D");
    volume.glVolumeView().setViewportSize(200, 200);
    GlLine line;
    // The second segment starts on the plane z = 0 but climbs to z = 5, so it does not lie in the
    // axial slice.
    line.setPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 5}});
    GlBox box;
    box.setCenter({0, 0, 0});
    box.setExtent({20, 10, 6});
    // A quarter turn about z swaps the box's x and y sizes, so the cut has half sizes 5 and 10.
    box.setOrientation(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix());
    GlTextOverlay text("note", {5, 5});
    for (GlView *v : std::initializer_list<GlView *>{&axial.glView(), &volume.glView()}) {
        v->addObject(&line);
        v->addObject(&box);
        v->addObject(&text);
    }
    const auto sliceLog = Testing::recordView(axial);
    const Testing::DrawLogInspector s(sliceLog);
    // Only the first segment lies on z = 0.
    ASSERT_EQ(s.items("Axial", "GlLine").size(), 1u);
    EXPECT_EQ(s.items("Axial", "GlLine")[0]->vertices.size(), 2u);
    // The box cut is its rotated 10 × 20 rectangle.
    const auto boxItems = s.items("Axial", "GlBox");
    ASSERT_EQ(boxItems.size(), 1u);
    EXPECT_EQ(boxItems[0]->kind, GL::PrimitiveKind::LineLoop);
    ASSERT_EQ(boxItems[0]->vertices.size(), 4u);
    for (const auto &v : boxItems[0]->vertices) {
        EXPECT_NEAR(std::abs(v.x()), 5.0, 1e-9);
        EXPECT_NEAR(std::abs(v.y()), 10.0, 1e-9);
    }
    EXPECT_TRUE(s.hasText("Axial", "note"));
    // The 3D view draws the whole line and twelve box edges.
    const auto volumeLog = Testing::recordView(volume);
    const Testing::DrawLogInspector d(volumeLog);
    EXPECT_EQ(d.items("3D", "GlLine")[0]->vertices.size(), 3u);
    // Edges are recorded as separate pairs of end points: 12 × 2 = 24.
    EXPECT_EQ(d.items("3D", "GlBox")[0]->vertices.size(), 24u);
    // Always visible: the whole line on every slice.
    line.setAlwaysVisible(true);
    const auto again = Testing::recordView(axial);
    EXPECT_EQ(Testing::DrawLogInspector(again).items("Axial", "GlLine")[0]->vertices.size(), 3u);
}

TEST(GlObjects, BoxEndingWithinTheSliceToleranceShowsItsNearestSection)
{
    GUI::SliceView axial("Axial", Slice::Axial, true);
    axial.glSliceView().setViewportSize(200, 200);
    GlBox box;
    box.setExtent({4, 2, 6});
    // Gives the corners of the drawn section, or an empty list when nothing is drawn. The vertices
    // are returned by value because the log is local.
    const auto cut = [&] {
        const auto log = Testing::recordView(axial);
        const auto items = Testing::DrawLogInspector(log).items("Axial", "GlBox");
        return items.empty() ? std::vector<Eigen::Vector3d>() : items[0]->vertices;
    };
    axial.glView().addObject(&box);
    // Faces on the plane, within the tolerance and beyond it; a box of no depth in the plane.
    struct Case
    {
        double centerZ, depth;
        std::size_t corners;
    };
    // With a centre at -3.4 and a depth of 6 the upper face is at z = -0.4, still close enough to
    // show; at 3.6 the lower face is at 0.6 and nothing is drawn. The boxes without depth repeat
    // this at 0.4 and 0.6, so the tolerance must lie between these two values.
    for (const Case &c : {Case{3.0, 6.0, 4}, Case{-3.4, 6.0, 4}, Case{3.6, 6.0, 0},
                          Case{0.0, 0.0, 4}, Case{0.4, 0.0, 4}, Case{0.6, 0.0, 0}}) {
        box.setCenter({0, 0, c.centerZ});
        box.setExtent({4, 2, c.depth});
        const auto vertices = cut();
        // Exactly four corners are expected even when a whole face, or the entire flat box, lies
        // in the plane, so no corner may appear twice.
        ASSERT_EQ(vertices.size(), c.corners) << "centre z " << c.centerZ;
        for (const auto &v : vertices) {
            EXPECT_NEAR(std::abs(v.x()), 2.0, 1e-6);
            EXPECT_NEAR(std::abs(v.y()), 1.0, 1e-6);
            // A section found at z = -0.4 or 0.4 is moved onto the slice plane before it is drawn.
            EXPECT_NEAR(v.z(), 0.0, 1e-6) << "the section lies on the plane";
        }
    }
}
