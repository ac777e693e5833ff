/*
 * Checks the mouse and menu handlers that the annotation page puts on its slice, 2D and 3D views.
 * A handler is built for one view and, where events matter, handed over to that view, which then
 * passes it the input sent through handleInputEvent. Results come back through the handler's
 * signals or its getters. The tests cover the button bindings, the redirected "Reset" entry,
 * double clicks turned into world points, and the setters for slice, zoom and pose.
 */
#include "views/annotation/Interaction.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;
using GUI::InputEvent;

namespace {

// Flattens the mappings into tuples of action, button and modifiers. Their order is kept, so the
// comparisons also fix the order of the bindings.
std::vector<std::tuple<int, int, int>> bindings(const GUI::InputEventMapperBase &m)
{
    std::vector<std::tuple<int, int, int>> out;
    for (const auto &b : m.mappings())
        out.emplace_back(b.action, b.button, b.modifiers);
    return out;
}

}  // namespace

TEST(Interaction, ButtonBindings)
{
    GUI::RadiologyDisplay display;
    const Interaction2D mpr(display.sliceView(0));
    const Interaction2D flat(display.view2D());
    const Interaction3D volume(display.view3D());
    using B = std::vector<std::tuple<int, int, int>>;
    // The slice and 2D handlers differ only in the action of button 2, which is 1 on a slice and 5
    // on the 2D view. The volume handler differs from the slice handler only in the last action, 3
    // instead of 6.
    EXPECT_EQ(bindings(mpr), (B{{0, 4, 0}, {2, 1, 0}, {1, 2, 0}, {6, 1, 1}}));
    EXPECT_EQ(bindings(flat), (B{{0, 4, 0}, {2, 1, 0}, {5, 2, 0}, {6, 1, 1}}));
    EXPECT_EQ(bindings(volume), (B{{0, 4, 0}, {2, 1, 0}, {1, 2, 0}, {3, 1, 1}}));
}

TEST(Interaction, ResetEntryOfTheContextMenu)
{
    // Only a top-level action named exactly "Reset" is redirected.
    struct Case
    {
        const char *name;
        std::function<void(GUI::Menu &)> build;
        bool redirected;
    };
    const std::vector<Case> cases = {
        {"reset",
         [](GUI::Menu &m) {
             m.addSeparator();
             m.addAction("Reset", [] {});
         },
         true},
        {"no reset", [](GUI::Menu &m) { m.addAction("Other", [] {}); }, false},
        {"prefix", [](GUI::Menu &m) { m.addAction("Reset view", [] {}); }, false},
        {"sub-menu",
         [](GUI::Menu &m) {
             auto sub = std::make_shared<GUI::Menu>();
             sub->addAction("Reset", [] {});
             m.entries.emplace_back(GUI::SubMenu{"More", sub});
         },
         false},
    };
    for (const Case &c : cases) {
        int oldCalls = 0, resets = 0;
        GUI::EventResult r;
        r.menu = std::make_shared<GUI::Menu>();
        c.build(*r.menu);
        // Each top-level action gets a counting callback before the redirection, so a later call
        // shows whether the old callback survived. Separators and sub-menus are skipped by get_if.
        for (auto &e : r.menu->entries)
            if (auto *a = std::get_if<GUI::MenuAction>(&e))
                a->callback = [&] { ++oldCalls; };
        Signal<> signal;
        signal.connect([&] { ++resets; });
        redirectResetAction(r, signal);
        // Triggers whatever the actions hold now: a redirected entry must raise the signal once
        // and leave the old counter at 0.
        for (auto &e : r.menu->entries)
            if (auto *a = std::get_if<GUI::MenuAction>(&e))
                a->callback();
        EXPECT_EQ(resets, c.redirected ? 1 : 0) << c.name;
        // Without a redirection the old callback runs once if the last entry is an action. The
        // sub-menu case has no top-level action, so it expects 0. This works because each of these
        // menus has a single entry.
        EXPECT_EQ(oldCalls,
                  c.redirected
                      ? 0
                      : int(r.menu->entries.size() > 0
                            && std::holds_alternative<GUI::MenuAction>(r.menu->entries.back())))
            << c.name;
    }
    GUI::EventResult none;
    Signal<> signal;
    redirectResetAction(none, signal);  // no menu: unchanged
    EXPECT_FALSE(none.menu);

    // End to end: the slice view's menu "Reset" asks for a reset instead of resetting alone.
    GUI::RadiologyDisplay display;
    auto owned = std::make_unique<Interaction2D>(display.sliceView(0));
    // The raw pointer is taken before the move, as the view owns the handler afterwards.
    Interaction2D *h = owned.get();
    display.sliceView(0).addEventHandler(std::move(owned));
    int requested = 0;
    h->resetRequested.connect([&] { ++requested; });
    // Gives the view a known centre, so the last check can tell that the callback only asked for a
    // reset and did not move the view.
    h->setCenter({5, 5, 5});
    GUI::EventResult r = display.sliceView(0).handleInputEvent(InputEvent::contextMenu({1, 1}));
    // An assertion, because the next line dereferences the found action.
    ASSERT_TRUE(r.menu && r.menu->findAction("Reset"));
    r.menu->findAction("Reset")->callback();
    EXPECT_EQ(requested, 1);
    EXPECT_TRUE(h->center().isApprox(Eigen::Vector3d(5, 5, 5)));
}

TEST(Interaction, DoubleClicksEmitWorldPointsAndAreConsumed)
{
    GUI::RadiologyDisplay display;
    display.resize({400, 400});
    ImageDescriptor d(PixelType::UInt8, 20, 20, 10);
    auto mem = TypedImage<uint8_t>::zeros(d);
    mem->fill(200);
    mem->at(0, 0, 0) = 0;  // a value range, so that 200 is opaque
    SharedImageSet volume(std::make_shared<SharedImage>(std::move(mem)));
    display.showData(&volume);

    auto owned2 = std::make_unique<Interaction2D>(display.sliceView(0));
    Interaction2D *h2 = owned2.get();
    display.sliceView(0).addEventHandler(std::move(owned2));
    std::vector<Eigen::Vector3d> points;
    h2->pointDoubleClicked.connect([&](Eigen::Vector3d p) { points.push_back(p); });
    // Remembered before the events, to prove later that none of them moved the slice.
    const Eigen::Vector3d centre = h2->center();
    const GUI::EventResult r = display.sliceView(0).handleInputEvent(
        InputEvent::mouse(InputEvent::DoubleClick, 1, 1, {10, 20}));
    EXPECT_TRUE(r.consumed);
    EXPECT_FALSE(r.menu);
    ASSERT_EQ(points.size(), 1u);
    // The expected point lies under the cursor at window depth 0.5, halfway through the depth
    // range, computed from the view's own state.
    const Eigen::Vector3d expected
        = display.sliceView(0).glView().viewState().unproject(10, 20, 0.5);
    EXPECT_TRUE(points[0].isApprox(expected));
    // The base never saw it: a following move does not drag the view.
    display.sliceView(0).handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 1, {50, 60}));
    EXPECT_TRUE(h2->center().isApprox(centre));

    GUI::VolumeView &v3 = display.view3D();
    // Fits the camera first, so that the ray through the middle of the viewport meets the volume.
    v3.fitToData();
    auto owned3 = std::make_unique<Interaction3D>(v3);
    Interaction3D *h3 = owned3.get();
    v3.addEventHandler(std::move(owned3));
    // Both handlers' slots append to this vector, so the 2D point is dropped before the 3D clicks
    // are counted.
    points.clear();
    h3->pointDoubleClicked.connect([&](Eigen::Vector3d p) { points.push_back(p); });
    const QRect vp = v3.viewport();
    EXPECT_TRUE(v3.handleInputEvent(InputEvent::mouse(InputEvent::DoubleClick, 1, 1,
                                                      {vp.width() / 2.0, vp.height() / 2.0}))
                    .consumed);
    ASSERT_EQ(points.size(), 1u);
    // The 20 voxels along y are centred on the origin, which puts the faces at -10 and 10; the
    // near one is hit. The tolerance allows for about half a voxel.
    EXPECT_NEAR(points[0].y(), -10.0, 0.6);  // the front face of the volume
    // A corner ray misses the volume: consumed, nothing emitted.
    EXPECT_TRUE(
        v3.handleInputEvent(InputEvent::mouse(InputEvent::DoubleClick, 1, 1, {1, 1})).consumed);
    EXPECT_EQ(points.size(), 1u);
}

TEST(Interaction, SettersOfTheHandlers)
{
    GUI::RadiologyDisplay display;
    Interaction2D h2(display.sliceView(1));
    Slice s(Slice::Sagittal);
    s.setCenter({1, 2, 3});
    h2.setSlice(s);
    // Moving the centre afterwards must leave the orientation given by setSlice alone, so only the
    // 3×3 rotation blocks are compared below.
    h2.setCenter({7, 8, 9});
    const Eigen::Matrix3d kept = h2.slice().matrix().block<3, 3>(0, 0);
    const Eigen::Matrix3d given = s.matrix().block<3, 3>(0, 0);
    EXPECT_TRUE(kept.isApprox(given));
    EXPECT_TRUE(h2.center().isApprox(Eigen::Vector3d(7, 8, 9)));
    EXPECT_EQ(h2.originalSlice(), Slice(Slice::Sagittal));
    h2.setZoom(2.0);
    h2.setScale(0.5);
    // The zoom divides the scale: 0.5 / 2.0 = 0.25 mm per pixel.
    EXPECT_EQ(display.sliceView(1).glSliceView().mmPerPixel(), 0.25);

    // setMatrix on a panned and rotated 3D view clears both before the pose applies.
    Interaction3D h3(display.view3D());
    h3.setPan({5, -3});
    h3.setRotation({0.2, 0.1, 0.3});
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
    h3.setMatrix(pose);
    EXPECT_EQ(h3.pan(), Eigen::Vector2d::Zero());
    EXPECT_EQ(h3.rotation(), Eigen::Vector3d::Zero());
    // The pose comes back exactly, so nothing of the earlier pan and rotation has been folded into
    // it.
    EXPECT_EQ(h3.matrix(), pose);
    h3.setInteractionCenter({4, 5, 6});
    EXPECT_EQ(h3.rotationCenter(), Eigen::Vector3d(4, 5, 6));
}
