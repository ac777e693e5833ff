#include "tools/labelmap/RegionOfInterestLogic.h"

#include "LabelMapScene.h"

#include <Quarvex/Data/CroppingMask.h>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

RegionMargins xMargins(int lower, int upper)
{
    RegionMargins m;
    m.lower.x() = lower;
    m.upper.x() = upper;
    return m;
}

TEST(RegionOfInterestLogic, ControlsKeepOneVoxelGivingWayOnTheOtherSide)
{
    Testing::LabelMapScene scene(100, 40, 8);
    RegionOfInterestLogic roi(scene.dataSet.get());
    int announced = 0;
    SignalReceiver receiver;
    scene.dataSet->signalMaskChanged.connect(&receiver, [&] { ++announced; });

    ASSERT_TRUE(roi.setFromControls(xMargins(0, 30), true));
    // "Left" to 80 with "Right" at 30: "Right" gives way to 19.
    ASSERT_TRUE(roi.setFromControls(xMargins(80, 30), false));
    EXPECT_EQ(roi.margins(), xMargins(80, 19));
    // "Right" back up to 30: "Left" gives way to 69.
    ASSERT_TRUE(roi.setFromControls(xMargins(80, 30), true));
    EXPECT_EQ(roi.margins(), xMargins(69, 30));
    EXPECT_EQ(announced, 3);
    // Stored with the dataset's record.
    EXPECT_EQ(scene.dataSet->descriptor().roiLower().x(), 69);
    EXPECT_EQ(scene.dataSet->descriptor().roiUpper().x(), 30);

    // The same region again changes and announces nothing; reset gives the whole image once.
    EXPECT_FALSE(roi.setFromControls(xMargins(69, 30), true));
    EXPECT_TRUE(roi.reset());
    EXPECT_FALSE(roi.reset());
    EXPECT_EQ(roi.margins(), RegionMargins());
    EXPECT_EQ(announced, 4);

    RegionOfInterestLogic without;
    EXPECT_FALSE(without.setFromControls(xMargins(1, 1), true));
    EXPECT_EQ(without.extent(), Eigen::Vector3i::Zero());
}

// A crop box dragged past the image never leaves an empty region: each axis keeps a voxel and
// every margin stays within the image.
TEST(RegionOfInterestLogic, CropBoxMarginsKeepOneVoxelAndPositiveExtents)
{
    struct Case
    {
        const char *what;
        RegionMargins current;
        RegionMargins box;
        RegionMargins expected;
    };
    const Case cases[] = {
        {"low_side_dragged_over_the_high_side", xMargins(0, 20), xMargins(90, 20), xMargins(90, 9)},
        {"high_side_dragged_over_the_low_side", xMargins(90, 0), xMargins(90, 20),
         xMargins(79, 20)},
        {"beyond_the_low_edge_becomes_zero", xMargins(5, 5), xMargins(-12, 5), xMargins(0, 5)},
        {"beyond_the_whole_axis", xMargins(0, 0), xMargins(150, -40), xMargins(99, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Testing::LabelMapScene scene(100, 40, 8);
        RegionOfInterestLogic roi(scene.dataSet.get());
        roi.setFromControls(c.current, true);
        roi.setFromBox(c.box);
        EXPECT_EQ(roi.margins(), c.expected);
        const auto [lower, upper] = scene.dataSet->mask()->border();
        const Eigen::Vector3i size = roi.extent() - lower - upper;
        EXPECT_GT(size.minCoeff(), 0);
        EXPECT_TRUE(scene.dataSet->mask()->contains(lower.x(), lower.y(), lower.z()));
    }
}

TEST(RegionOfInterestLogic, ViewResetFlagsFollowTheAlignmentSetting)
{
    EXPECT_EQ(RegionOfInterestLogic::viewResetFlags(true, 0), 15);
    EXPECT_EQ(RegionOfInterestLogic::viewResetFlags(false, 0), 31);
    for (const int setting : {1, 2}) {
        EXPECT_EQ(RegionOfInterestLogic::viewResetFlags(true, setting), 7);
        EXPECT_EQ(RegionOfInterestLogic::viewResetFlags(false, setting), 23);
    }
}

}  // namespace
