/*
 * Checks the two ways of cutting components apart: along a plane in world space, and by a mask of
 * voxels inside an outline. Both change the component row in place and hand out new numbers from
 * the current count upwards. A plane gives each cut component a number of its own, whereas a mask
 * puts all it cuts into one shared number and also carries the label assignments along. Components
 * that are locked or listed to be left alone must come through whole.
 */
#include "tools/labelmap/ComponentSplitting.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <vector>

namespace Quarvex {
namespace {

using ComponentNumbering::NumberMap;

// A row of voxels, 1 mm apart; with the identity pose voxel x sits at world x - (width - 1) / 2.
std::unique_ptr<TypedImage<uint8_t>> rowImage(const std::vector<int> &values)
{
    auto image
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, int(values.size()), 1, 1));
    for (std::size_t i = 0; i < values.size(); ++i)
        image->pointer()[i] = uint8_t(values[i]);
    return image;
}

// Reads the frame's memory as uint8_t, so it suits byte frames such as those made from rowImage().
std::vector<int> values(const SharedImage &frame)
{
    const auto *image = frame.mem()->as<uint8_t>();
    return std::vector<int>(image->pointer(), image->pointer() + image->elements());
}

struct PlaneCase
{
    const char *name;
    std::vector<int> components;
    double planeX;  // world x of a plane with normal +x
    // Numbers the plane must not cut, even if they lie on both sides of it.
    std::vector<int> leaveAlone;
    // The part on the side the normal points to keeps its number, and a voxel exactly on the plane
    // belongs to that side: in {3, 1, 1, 1, 1, 2, 0} the fourth voxel lies at x = 0 and stays 1,
    // while the two before it become 4.
    std::vector<int> expected;
    // One more than the highest number, background included: 4 for the numbers 0 to 3, and 5 after
    // one cut.
    unsigned expectedCount;
};

class SplitAlongPlane : public ::testing::TestWithParam<PlaneCase>
{
};

// In a row of six the voxels lie at -2.5 to 2.5, so a plane at 0 passes between the third and
// fourth. {1, 2, 2, 1, 2, 0} has two straddling components, and their lower parts get 3 and 4 in
// the order of their old numbers.
TEST_P(SplitAlongPlane, CutPartsGetNewNumbers)
{
    const PlaneCase &c = GetParam();
    SharedImage frame(rowImage(c.components));
    const std::set<uint8_t> leaveAlone(c.leaveAlone.begin(), c.leaveAlone.end());
    // Starts with text in it to show that a successful cut clears the message rather than leaving
    // it untouched.
    std::string message = "stale";
    const unsigned count = ComponentSplitting::splitAlongPlane(
        frame, Eigen::Vector3d::UnitX(), Eigen::Vector3d(c.planeX, 0, 0), leaveAlone, message);
    EXPECT_EQ(values(frame), c.expected);
    EXPECT_EQ(count, c.expectedCount);
    EXPECT_EQ(message, "");
}

// World x of the seven voxels: -3 .. 3. Component 3 lies wholly below the plane at 0, component
// 1 straddles it, component 2 lies above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitAlongPlane,
    ::testing::Values(PlaneCase{"straddling_component_splits_the_other_sides_keep_their_numbers",
                                {3, 1, 1, 1, 1, 2, 0},
                                0.0,
                                {},
                                {3, 4, 4, 1, 1, 2, 0},
                                5},
                      PlaneCase{"components_left_alone_stay_whole",
                                {3, 1, 1, 1, 1, 2, 0},
                                0.0,
                                {1},
                                {3, 1, 1, 1, 1, 2, 0},
                                4},
                      PlaneCase{"plane_beside_the_image_changes_nothing",
                                {3, 1, 1, 1, 1, 2, 0},
                                -10.0,
                                {},
                                {3, 1, 1, 1, 1, 2, 0},
                                4},
                      PlaneCase{"each_cut_component_gets_its_own_number",
                                {1, 2, 2, 1, 2, 0},
                                0.0,
                                {},
                                {3, 4, 4, 1, 2, 0},
                                5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SplitAlongPlane, RunningOutOfNumbersLeavesComponentsWholeAndSaysSo)
{
    // All 256 numbers are in use; component 1 reaches both sides of the plane.
    std::vector<int> all;
    for (int c = 0; c < 256; ++c)
        all.push_back(c);
    // The row now has 257 voxels, from x = -128 to 128. Component 1 is at -127 and 128, the only
    // one on both sides; cutting it would need number 256, which a byte can't hold.
    all.push_back(1);
    SharedImage frame(rowImage(all));
    std::string message;
    const unsigned count = ComponentSplitting::splitAlongPlane(
        frame, Eigen::Vector3d::UnitX(), Eigen::Vector3d::Zero(), {}, message);
    EXPECT_EQ(values(frame), all);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(message, "The cut generated too many components. Some components did not got split.");
}

// The mask covers the third, fourth and last voxel. The first two of these leave components 1 and
// 2 for the shared number 4, which makes the count 5. Components 1 and 2 still have a voxel each,
// yet their assignments go, since the component is no longer the one that was assigned.
TEST(SplitInside, CutPartsShareOneNewNumberAndLoseTheirAssignments)
{
    auto components = rowImage({0, 1, 1, 2, 2, 3});
    const auto inside = rowImage({0, 0, 1, 1, 0, 1});
    // The second map does more than travel along: its keys name the locked components, so the last
    // voxel stays in 3 although the mask covers it.
    const auto split = ComponentSplitting::splitInside(*components, *inside, 4,
                                                       {{1, 5}, {2, 6}, {3, 7}}, {{3, 7}});
    ASSERT_TRUE(split.changed);
    EXPECT_EQ(std::vector<int>(components->pointer(), components->pointer() + 6),
              (std::vector<int>{0, 1, 4, 4, 2, 3}));
    EXPECT_EQ(split.count, 5u);
    EXPECT_EQ(split.assignments, (NumberMap{{3, 7}}));  // the locked component stays whole
    EXPECT_EQ(split.lockedAssignments, (NumberMap{{3, 7}}));
}

// Component 1 moves to 4 entirely and leaves its number empty. Closing the gap turns 2, 3 and 4
// into 1, 2 and 3, so the count stays 4. The keys of both maps must shift with the voxels: {2, 5}
// becomes {1, 5} and {3, 9} becomes {2, 9}.
TEST(SplitInside, ComponentTakenWholeLeavesAGapThatCloses)
{
    auto components = rowImage({0, 1, 2, 2, 3, 0});
    const auto inside = rowImage({0, 1, 0, 0, 0, 0});
    const auto split = ComponentSplitting::splitInside(*components, *inside, 4,
                                                       {{1, 4}, {2, 5}, {3, 9}}, {{3, 9}});
    ASSERT_TRUE(split.changed);
    EXPECT_EQ(std::vector<int>(components->pointer(), components->pointer() + 6),
              (std::vector<int>{0, 3, 1, 1, 2, 0}));
    EXPECT_EQ(split.count, 4u);
    EXPECT_EQ(split.assignments, (NumberMap{{1, 5}, {2, 9}}));
    EXPECT_EQ(split.lockedAssignments, (NumberMap{{2, 9}}));
}

// Two masked voxels are background and the third belongs to locked component 3, so there is
// nothing to cut. The result reports this through changed, and the row keeps its numbers.
TEST(SplitInside, OutlineOverBackgroundOrLockedComponentsChangesNothing)
{
    auto components = rowImage({0, 0, 3, 3});
    const auto inside = rowImage({1, 1, 1, 0});
    const auto split = ComponentSplitting::splitInside(*components, *inside, 4, {}, {{3, 2}});
    EXPECT_FALSE(split.changed);
    EXPECT_EQ(std::vector<int>(components->pointer(), components->pointer() + 4),
              (std::vector<int>{0, 0, 3, 3}));
}

}  // namespace
}  // namespace Quarvex
