#include "views/annotation/WindowToSelection.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/Overlays.h>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

/// A 20 x 20 x 4 volume: 100 in the left half, x * 10 + 500 in the right half.
std::unique_ptr<SharedImageSet> halves()
{
    auto pixels = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 20, 20, 4));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                pixels->at(x, y, z) = uint16_t(x < 10 ? 100 : 500 + x * 10);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(pixels)));
    return set;
}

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
    auto at = [&](double x, double y) { return frame.pixelToWorld(Eigen::Vector3d(x, y, 1)); };
    const auto left = WindowToSelection::windowLevelFromPoints(frame, {at(1, 1), at(5, 5)});
    ASSERT_TRUE(left);
    EXPECT_GT(left->first, 0.0) << "a flat region still gets a usable window";
    EXPECT_DOUBLE_EQ(left->second, 100.0);
    const auto right
        = WindowToSelection::windowLevelFromPoints(frame, {at(10, 1), at(19, 9), at(40, 1)});
    ASSERT_TRUE(right);
    EXPECT_DOUBLE_EQ(right->first, 90.0);
    EXPECT_DOUBLE_EQ(right->second, 645.0);
    EXPECT_FALSE(WindowToSelection::windowLevelFromPoints(frame, {at(-5, 1)}));
}

TEST(WindowToSelection, HintsFollowTheMouseAndLeaveNothingBehind)
{
    auto image = halves();
    GUI::RadiologyDisplay display;
    display.resize(QSize(800, 600));
    display.showData(image.get());
    display.relayout();
    DisplayOptions2d options;
    int finished = 0;
    {
        WindowToSelection mode(display, *image, options, [&] { ++finished; });
        GUI::View &first = display.sliceView(0);
        GUI::View &second = display.sliceView(1);
        ASSERT_EQ(hints(first), 1);
        ASSERT_EQ(hints(second), 1);
        EXPECT_TRUE(first.overlays().back()->visible());
        EXPECT_FALSE(second.overlays().back()->visible());
        second.handleInputEvent(mouse(2, 5, 5));
        first.handleInputEvent(mouse(5, 5, 5));
        EXPECT_TRUE(second.overlays().back()->visible());
        EXPECT_FALSE(first.overlays().back()->visible());

        // Escape ends the mode without touching the window.
        options.setWindow(7);
        EXPECT_TRUE(first.handleInputEvent(GUI::InputEvent::keyPress(Qt::Key_Escape)).consumed);
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(mode.isActive());
        EXPECT_EQ(options.window(), 7);
    }
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ(hints(display.sliceView(plane)), 0);

    // A drag over the whole view sets window and level and ends the mode.
    WindowToSelection mode(display, *image, options, [&] { ++finished; });
    GUI::View &view = display.sliceView(0);
    const QRect r = view.viewport();
    EXPECT_TRUE(view.handleInputEvent(mouse(0, 0, 0)).consumed);
    EXPECT_TRUE(view.handleInputEvent(mouse(1, r.width() - 1, r.height() - 1)).consumed);
    EXPECT_EQ(finished, 2);
    EXPECT_DOUBLE_EQ(options.window(), 690.0 - 100.0);
    EXPECT_DOUBLE_EQ(options.level(), (690.0 + 100.0) / 2.0);
}
