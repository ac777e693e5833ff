/*
 * Drives the mouse handling for connected components with made-up events and checks what it asks
 * the view to do and what happens to the components. An analysis has to be installed first; it
 * runs asynchronously, so the tests pump the event loop until none is awaited. Events then go
 * through handle(), whose response tells the caller whether the event was taken, how an outline
 * proceeds and which popup or menu to show. Splitting and assigning are modes that change what a
 * press means, and cuts are read back from the component image held by the logic.
 */
#include "tools/labelmap/ComponentsViewInput.h"

#include "support/EventLoop.h"

#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Response = ComponentsViewInput::Response;
using Stage = ConnectedComponentsLogic::Stage;

// Two balls of label 1, radius 8, centred at x = 12 and x = 27 of a 40 × 24 × 16 volume: they
// touch around x = 19.5 and form one component.
std::shared_ptr<SharedImage> touchingBalls()
{
    auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 40, 24, 16));
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                // Compares squared distances, 64 being 8 squared. The centres are 15 apart, less
                // than two radii, so the balls share a few voxels in columns 19 and 20.
                const auto inside = [&](int cx) {
                    return (x - cx) * (x - cx) + (y - 12) * (y - 12) + (z - 8) * (z - 8) <= 64;
                };
                if (inside(12) || inside(27))
                    image->at(x, y, z) = 1;
            }
    return std::make_shared<SharedImage>(std::move(image));
}

// Holds a fresh volume, logic and input for each test. The constructor sets the labels up front,
// so they are there before a test starts its analysis.
class ComponentsViewInputTest : public ::testing::Test
{
protected:
    ComponentsViewInputTest()
    {
        logic.installed().setLabelSource([] {
            return ComponentLabels{{"Background", 0, {0, 0, 0, 0}, false},
                                   {"Liver", 1, {1, 0, 0, 1}, false},
                                   {"Kidney", 2, {0, 0, 1, 1}, true}};
        });
    }

    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but not
    // the calling test, which carries on.
    void analyse(const SharedImage *labelFrame)
    {
        ASSERT_TRUE(logic.startAnalysis(labelFrame).has_value());
        // The result arrives through the event loop; without pumping it the component image
        // wouldn't be ready for componentAt().
        Testing::processEventsUntil([this] { return !logic.awaitedAnalysis(); });
    }

    // Needs an installed result, so call analyse() first.
    uint8_t componentAt(int x, int y, int z) const
    {
        return logic.installed().componentImage().get()->mem()->as<uint8_t>()->at(x, y, z);
    }

    // The world point of a voxel centre.
    Eigen::Vector3d world(int x, int y, int z) const
    {
        return labels->pixelToWorld(Eigen::Vector3d(x, y, z));
    }

    std::shared_ptr<SharedImage> labels = touchingBalls();
    ConnectedComponentsLogic logic{2};
    // Built from logic, so it must stay declared after it: members are constructed in this order
    // and destroyed in reverse.
    ComponentsViewInput input{logic};
};

TEST_F(ComponentsViewInputTest, OutlineAroundOneBallSplitsTheTouchingBallsApart)
{
    analyse(labels.get());
    // The background counts as a component, so 2 means that the balls form a single one.
    ASSERT_EQ(logic.installed().componentCount(), 2u);
    ASSERT_EQ(componentAt(12, 12, 8), componentAt(27, 12, 8));

    GUI::RadiologyDisplay display;
    GUI::SliceView &axial = display.sliceView(Slice::Axial);
    SharedImageSet shown(labels);
    axial.setVisibleData({&shown});
    // The outline is applied through this view, so it needs a size and a fitted image before
    // finishOutline() can relate the world points to voxels.
    axial.glSliceView().setViewportSize(200, 200);
    axial.fitToData();

    input.setSplitting(true);
    // A rectangle around the right ball, drawn on slice 8 with the primary button held.
    const std::vector<Eigen::Vector3d> corners
        = {world(20, 1, 8), world(38, 1, 8), world(38, 22, 8), world(20, 22, 8)};
    // The first press in splitting mode begins the outline, further events with the button held
    // extend it, and the release asks for the finish. handle() doesn't cut by itself; the caller
    // has to follow up with finishOutline().
    EXPECT_EQ(input.handle(true, true, corners[0], 1.0).outline, Response::Outline::Begin);
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const Response drawn = input.handle(true, true, corners[i], 1.0);
        EXPECT_TRUE(drawn.consumed);
        EXPECT_EQ(drawn.outline, Response::Outline::Extend);
    }
    const Response released = input.handle(false, true, corners.back(), 1.0);
    ASSERT_EQ(released.outline, Response::Outline::Finish);
    ASSERT_TRUE(input.finishOutline(axial.glSliceView()));
    EXPECT_FALSE(input.splitting());

    // The cut part went to a new component at once; the auto-started re-analysis then
    // separates what the cut left into connected pieces.
    Testing::processEventsUntil([this] { return !logic.awaitedAnalysis(); });
    // Background, left ball and right ball. The rectangle starts at column 20, so the right ball's
    // one voxel in column 19 stays with the left part.
    EXPECT_EQ(logic.installed().componentCount(), 3u);
    EXPECT_NE(componentAt(12, 12, 8), 0);
    EXPECT_NE(componentAt(27, 12, 8), 0);
    EXPECT_NE(componentAt(12, 12, 8), componentAt(27, 12, 8));
    // Slice 1 is 7 voxels from the centre and so still inside the ball, but well away from slice
    // 8, where the outline was drawn.
    EXPECT_EQ(componentAt(27, 12, 1), componentAt(27, 12, 8)) << "the outline cuts all slices";
}

TEST_F(ComponentsViewInputTest, PlaneThroughTheContactSplitsTheTouchingBallsApart)
{
    analyse(labels.get());
    ASSERT_EQ(logic.installed().componentCount(), 2u);
    logic.installed().assign(1, 1);
    // A sagittal plane between columns 19 and 20.
    const Eigen::Vector3d between = (world(19, 12, 8) + world(20, 12, 8)) / 2;
    // An empty string means success. The point lies at column 19.5, so no voxel centre falls on
    // the plane, and the new numbers can be checked without waiting for an analysis.
    EXPECT_EQ(logic.installed().splitAlongPlane(Eigen::Vector3d::UnitX(), between), "");
    EXPECT_EQ(logic.installed().componentCount(), 3u);
    EXPECT_EQ(componentAt(27, 12, 8), 1) << "the positive side keeps its number";
    EXPECT_EQ(componentAt(12, 12, 8), 2);
    // Unlike a cut by mask, a plane cut leaves the assignment with the part that keeps its number.
    // Just the new component 2 lacks one, hence the text below.
    EXPECT_EQ(logic.installed().assignments().assigned(), (ComponentNumbering::NumberMap{{1, 1}}));
    EXPECT_EQ(logic.installed().unassignedText(), "1 unassigned component");
}

TEST_F(ComponentsViewInputTest, HoverNamesTheComponentUnderTheCursor)
{
    analyse(labels.get());
    const Eigen::Vector3d anywhere = world(12, 12, 8);
    // The arguments are whether the button is down, whether it is the primary one, the world point
    // and the component number under the cursor. The point stays the same throughout this test, so
    // the popup depends on the other three.
    Response hover = input.handle(false, false, anywhere, 1.0);
    EXPECT_EQ(hover.popup, Response::Popup::Show);
    EXPECT_EQ(hover.hover.text, "Component #1");
    EXPECT_FALSE(hover.consumed);
    // Background (0), no value at all and a press each close the popup.
    EXPECT_EQ(input.handle(false, false, anywhere, 0.0).popup, Response::Popup::Close);
    EXPECT_EQ(input.handle(false, false, anywhere, std::nullopt).popup, Response::Popup::Close);
    EXPECT_EQ(input.handle(true, true, anywhere, 1.0).popup, Response::Popup::Close);
}

TEST_F(ComponentsViewInputTest, ClickingAComponentOpensTheLabelMenu)
{
    analyse(labels.get());
    const Eigen::Vector3d p = world(12, 12, 8);
    // Without "Assign Manually" a click goes on to the view.
    EXPECT_FALSE(input.handle(true, true, p, 1.0).consumed);
    // A filled menuFor asks the caller to open the label menu for that component.
    EXPECT_FALSE(input.handle(false, true, p, 1.0).menuFor);

    input.setAssigning(true);
    EXPECT_TRUE(input.handle(true, true, p, 1.0).consumed);
    // The menu comes with the release; the press is merely consumed, which keeps the view from
    // acting on it.
    const Response released = input.handle(false, true, p, 1.0);
    EXPECT_TRUE(released.consumed);
    ASSERT_TRUE(released.menuFor);
    EXPECT_EQ(*released.menuFor, 1);

    // A press on the background is not taken.
    EXPECT_FALSE(input.handle(true, true, p, 0.0).consumed);
    // A press on a component released over the background ends the click without a menu, and
    // the next plain move over a component only names it.
    EXPECT_TRUE(input.handle(true, true, p, 1.0).consumed);
    // Both ends of the click must be over a component, and this release also clears the pending
    // press. Otherwise the move below could still open a menu.
    EXPECT_FALSE(input.handle(false, true, p, 0.0).menuFor);
    const Response moved = input.handle(false, false, p, 1.0);
    EXPECT_FALSE(moved.menuFor);
    EXPECT_EQ(moved.popup, Response::Popup::Show);
}

TEST_F(ComponentsViewInputTest, SplittingAndAssigningExcludeEachOtherAndEndWithTheResult)
{
    analyse(labels.get());
    int changes = 0;
    input.signalModesChanged.connect([&] { ++changes; });
    input.setAssigning(true);
    // Switching over ends assigning and starts splitting with a single signal, so the three calls
    // add up to 3 changes and not 5.
    input.setSplitting(true);
    EXPECT_TRUE(input.splitting());
    EXPECT_FALSE(input.assigning());
    input.setAssigning(true);
    EXPECT_FALSE(input.splitting());
    EXPECT_EQ(changes, 3);
    // Dropping the result ends the active mode too, since there are no components left to assign.
    logic.backToIdle();
    EXPECT_FALSE(input.assigning());
}

}  // namespace
}  // namespace Quarvex
