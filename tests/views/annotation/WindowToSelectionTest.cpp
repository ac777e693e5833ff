/*
 * Drives the mode that picks a window and level from a dragged region, first through its static
 * calculation and then through a display with real views. The calculation is checked on world
 * points of a small volume whose pixel values are known. The mode is then built twice on the same
 * display: one instance is ended by Escape, the other by a complete drag. A shared counter records
 * each time the mode reports its end. Recorded draw logs show what each view paints meanwhile.
 */
#include "views/annotation/WindowToSelection.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/Overlays.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quarvex;

namespace {

/// A 20 x 20 x 4 volume: 100 in the left half, x * 10 + 500 in the right half.
std::unique_ptr<SharedImageSet> halves()
{
    // The right half runs from 600 at x = 10 to 690 at x = 19, the same in each row and slice, so
    // expected windows follow from the x range alone.
    auto pixels = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 20, 20, 4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                pixels->at(x, y, z) = uint16_t(x < 10 ? 100 : 500 + x * 10);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(pixels)));
    return set;
}

// Builds a mouse event by hand. In the drag below, type 0 starts it, type 2 moves it and type 1
// ends it; the button is set to 1 for moves as well.
GUI::InputEvent mouse(int type, double x, double y)
{
    GUI::InputEvent e;
    e.kind = GUI::InputEvent::Kind::Mouse;
    e.type = type;
    e.button = 1;
    e.pos = Eigen::Vector2d(x, y);
    return e;
}

int hints(const GUI::View &view)
{
    int n = 0;
    // The comparison adds 1 for a text overlay that carries the hint and 0 for other texts, so a
    // leftover second hint would show up as 2.
    for (const auto &o : view.overlays())
        if (auto *t = dynamic_cast<const GUI::TextOverlay *>(o.get()))
            n += t->text(view) == WindowToSelection::hintText();
    return n;
}

}  // namespace

TEST(WindowToSelection, WindowAndLevelCoverTheValuesInside)
{
    auto image = halves();
    const SharedImage &frame = *image->get();
    // The calculation takes world coordinates, so pixel positions are mapped through the frame
    // first. The points lie on slice 1.
    auto at = [&](double x, double y) { return frame.pixelToWorld(Eigen::Vector3d(x, y, 1)); };
    const auto left = WindowToSelection::windowLevelFromPoints(frame, {at(1, 1), at(5, 5)});
    ASSERT_TRUE(left);
    EXPECT_GT(left->first, 0.0) << "a flat region still gets a usable window";
    EXPECT_DOUBLE_EQ(left->second, 100.0);
    const auto right
        = WindowToSelection::windowLevelFromPoints(frame, {at(10, 1), at(19, 9), at(40, 1)});
    // The point at x = 40 lies outside the 20-pixel width and must not change the result: 690 -
    // 600 gives the window 90, and (600 + 690) / 2 gives the level 645.
    ASSERT_TRUE(right);
    EXPECT_DOUBLE_EQ(right->first, 90.0);
    EXPECT_DOUBLE_EQ(right->second, 645.0);
    // With its only point outside the image there is no value to measure, so the result is empty
    // rather than a zero window.
    EXPECT_FALSE(WindowToSelection::windowLevelFromPoints(frame, {at(-5, 1)}));
}

TEST(WindowToSelection, HintsInTheirColourAndNothingLeftBehind)
{
    auto image = halves();
    GUI::RadiologyDisplay display;
    display.resize(QSize(800, 600));
    display.showData(image.get());
    // The views are laid out before the mode is built, because the hint is expected to be visible
    // in the first view that has a size.
    display.relayout();
    DisplayOptions2d options;
    int finished = 0;
    {
        const QColor amber(227, 197, 103);
        WindowToSelection mode(
            display, *image, options, [&] { ++finished; }, amber);
        GUI::View &first = display.sliceView(0);
        GUI::View &second = display.sliceView(1);
        ASSERT_EQ(hints(first), 1);
        ASSERT_EQ(hints(second), 1);
        // Shown in the first view with a size, in the colour given.
        EXPECT_TRUE(first.overlays().back()->visible());
        EXPECT_FALSE(second.overlays().back()->visible());
        const GL::DrawLog log = Testing::recordView(first);
        const auto texts
            = Testing::DrawLogInspector(log).itemsOfKind(first.name(), GL::PrimitiveKind::Text);
        const auto hint = std::find_if(texts.begin(), texts.end(), [](const GL::DrawItem *t) {
            return t->text == WindowToSelection::hintText();
        });
        ASSERT_NE(hint, texts.end());
        EXPECT_EQ((*hint)->color(), amber);

        // Escape ends the mode without touching the window.
        options.setWindow(7);
        EXPECT_TRUE(first.handleInputEvent(GUI::InputEvent::keyPress(Qt::Key_Escape)).consumed);
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(mode.isActive());
        EXPECT_EQ(options.window(), 7);
    }
    // The first mode went out of scope just above, so its hint overlays must be gone from all
    // three slice views.
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ(hints(display.sliceView(plane)), 0);

    // A drag over the whole view shows its rectangle while it lasts, then sets window and
    // level and ends the mode.
    WindowToSelection mode(display, *image, options, [&] { ++finished; });
    GUI::View &view = display.sliceView(0);
    const QRect r = view.viewport();
    // The log is local to the lambda and the items are handed out as pointers, so callers only
    // test the result for emptiness. The check that reads an item keeps its own log in scope.
    const auto rectangles = [&](const GUI::View &v) {
        const GL::DrawLog log = Testing::recordView(v);
        return Testing::DrawLogInspector(log).items(v.name(), "WindowToSelectionRectangle");
    };
    EXPECT_TRUE(view.handleInputEvent(mouse(0, 0, 0)).consumed);
    EXPECT_TRUE(view.handleInputEvent(mouse(2, 60, 40)).consumed);
    {
        const GL::DrawLog log = Testing::recordView(view);
        const auto drawn
            = Testing::DrawLogInspector(log).items(view.name(), "WindowToSelectionRectangle");
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0]->kind, GL::PrimitiveKind::LineLoop);
        // The corners are in view pixels, starting at the press point (0, 0) and running round to
        // the current position (60, 40).
        EXPECT_EQ(drawn[0]->vertices,
                  (std::vector<Eigen::Vector3d>{{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}}));
    }
    EXPECT_TRUE(rectangles(display.sliceView(1)).empty()) << "only in the view dragged in";
    EXPECT_TRUE(view.handleInputEvent(mouse(1, r.width() - 1, r.height() - 1)).consumed);
    EXPECT_TRUE(rectangles(view).empty());
    EXPECT_EQ(finished, 2);
    // The drag ends on the last pixel of the viewport and so takes in both halves: lowest 100,
    // highest 690, hence window 590 and level 395.
    EXPECT_DOUBLE_EQ(options.window(), 690.0 - 100.0);
    EXPECT_DOUBLE_EQ(options.level(), (690.0 + 100.0) / 2.0);
}
