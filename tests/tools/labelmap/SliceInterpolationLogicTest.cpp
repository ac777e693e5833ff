/*
 * Checks that a label drawn on some slices is filled in on the slices between them, in one frame.
 * A run returns an outcome with its message and undo name, and it changes the label map and its
 * timestamp only when something was interpolated. Locked labels, other frames and snapshots that
 * share the pixels must come through unchanged.
 */
#include "tools/labelmap/SliceInterpolationLogic.h"

#include "LabelMapScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace Quarvex;
using Outcome = SliceInterpolationResult::Outcome;

namespace {

const ProjectLayers::PixelwiseLabelType *labelA(const Testing::LabelMapScene &scene)
{
    // Position 0 is the background, so A is entry 1. The pointer refers into the scene's layer and
    // is good for as long as that lives.
    return &scene.layerDefinition().types()[1];
}

TEST(SliceInterpolationLogic, FillsTheSlicesBetweenTwoDiscsAndSparesLockedLabels)
{
    Testing::LabelMapScene scene(48, 48, 30, 2);
    scene.disc(10, 24, 24, 5, 1);
    scene.disc(20, 24, 24, 12, 1);
    // Locked label B in the way on slice 15; an unlocked value on slice 17 is overwritten.
    scene.labels().at(24, 24, 15) = 2;
    // Six voxels from the centre and seven tenths of the way up: a radius growing evenly from 5 to
    // 12 would be 9.9 there, so the disc covers this voxel.
    scene.labels().at(24, 30, 17) = 5;
    std::array<bool, 256> locked{};
    // Indexed by label value.
    locked[2] = true;
    uint64_t timestamp = scene.layer().dataTimestamp();

    SliceInterpolationResult result
        = SliceInterpolation::run(scene.layer(), 0, labelA(scene), locked, nullptr);
    ASSERT_EQ(result.outcome, Outcome::Interpolated);
    EXPECT_EQ(result.undoName, "3D Slice Interpolation (Label A)");
    EXPECT_EQ(result.frame, 0u);
    EXPECT_TRUE(result.message().isEmpty());
    EXPECT_GT(scene.layer().dataTimestamp(), timestamp);
    EXPECT_TRUE(scene.layer().hasData()[0]);

    EXPECT_EQ(scene.labels().at(24, 24, 15), 2);
    EXPECT_EQ(scene.labels().at(24, 30, 17), 1);
    // Slices 11 to 19 are filled and 20 is drawn, so the loop also covers the step onto the second
    // disc.
    for (int z = 11; z <= 20; ++z) {
        SCOPED_TRACE(z);
        // Discs that grow and contain the one before (the locked voxel aside).
        EXPECT_GT(scene.count(1, 0, z) + scene.count(2, 0, z), scene.count(1, 0, z - 1));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
                if (scene.labels().at(x, y, z - 1) == 1) {
                    // Any label will do, as the locked voxel on slice 15 holds 2.
                    EXPECT_NE(scene.labels().at(x, y, z), 0) << x << "," << y;
                }
    }
    // Nothing is continued past the first and last drawn slice.
    EXPECT_EQ(scene.count(1, 0, 9), 0);
    EXPECT_EQ(scene.count(1, 0, 21), 0);
    EXPECT_EQ(scene.count(1, 1), 0);  // the other frame is untouched
}

TEST(SliceInterpolationLogic, RefusalsLeaveTheLabelMapAlone)
{
    Testing::LabelMapScene scene(24, 24, 8);
    const std::array<bool, 256> none{};
    const uint64_t timestamp = scene.layer().dataTimestamp();

    EXPECT_EQ(SliceInterpolation::run(scene.layer(), 0, nullptr, none, nullptr).message(),
              "Please select an active label");
    const auto missing = SliceInterpolation::run(scene.layer(), 0, labelA(scene), none, nullptr);
    EXPECT_EQ(missing.outcome, Outcome::LabelNotInLabelMap);
    EXPECT_EQ(missing.message(), "The selected label is not in the label map");

    // Neighbouring slices only: nothing to interpolate, shown as information.
    scene.disc(3, 12, 12, 4, 1);
    // Slices 3 and 4 leave no gap between them.
    scene.disc(4, 12, 12, 6, 1);
    const int before = scene.count(1);
    const auto nothing = SliceInterpolation::run(scene.layer(), 0, labelA(scene), none, nullptr);
    EXPECT_EQ(nothing.outcome, Outcome::NothingInterpolated);
    EXPECT_TRUE(nothing.isInformation());
    EXPECT_EQ(nothing.message(), "No slice could be interpolated - please check that the active "
                                 "label is present in non-successive slices.");
    EXPECT_EQ(scene.count(1), before);
    EXPECT_EQ(scene.layer().dataTimestamp(), timestamp);
}

// A snapshot taken before the run (a save or a statistics pass in progress) shares the label
// map's pixels: the run writes pixels of the frame's own and the snapshot keeps the two discs.
TEST(SliceInterpolationLogic, ASnapshotOfTheLabelMapKeepsItsLabels)
{
    Testing::LabelMapScene scene(32, 32, 12);
    scene.disc(2, 16, 16, 4, 1);
    scene.disc(9, 16, 16, 6, 1);
    const std::vector<uint8_t> before = scene.copy();
    const std::unique_ptr<SharedImage> snapshot = scene.labelMap().get(0)->share();

    const std::array<bool, 256> none{};
    ASSERT_EQ(SliceInterpolation::run(scene.layer(), 0, labelA(scene), none, nullptr).outcome,
              Outcome::Interpolated);
    const MemImage &kept = *std::as_const(*snapshot).mem();
    const auto *pixels = static_cast<const uint8_t *>(kept.rawPointer());
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + kept.elements()), before);
    // Slice 5 lies between the discs on 2 and 9, so the live label map did change while the
    // snapshot did not.
    EXPECT_GT(scene.count(1, 0, 5), 0);
}

TEST(SliceInterpolationLogic, NeedsAVolume)
{
    // The temporary scene lives until the end of the statement, long enough for the call.
    EXPECT_TRUE(SliceInterpolation::isAvailable(*Testing::LabelMapScene(8, 8, 2).dataSet));
    EXPECT_FALSE(SliceInterpolation::isAvailable(*Testing::LabelMapScene(8, 8, 1).dataSet));
}

}  // namespace
