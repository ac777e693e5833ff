/*
 * Checks the refinement operations from their lookup tables to a run on real label frames. A
 * request names the operation, the active value, the locks and the frame range; the logic accepts
 * it only between activate() and deactivate(), and reports the undo name and the frames. The
 * effects are then counted in the scene's label map.
 */
#include "tools/labelmap/RefinementLogic.h"

#include "LabelMapScene.h"

#include <Quarvex/Core/Properties.h>

#include <QtGlobal>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// The expected limits fit a tenth of the smallest extent, kept between 10 and 99 and never above
// half that extent; a single slice does not count as an extent. So 150 gives 15, 64 is raised to
// 10, 12 is held at 6, and 5000 is cut to 99.
TEST(RefinementLogic, FilterSizeLimitFollowsTheSmallestExtent)
{
    struct Case
    {
        int w, h, s, limit;
    };
    const Case cases[]
        = {{512, 512, 1, 51},     {150, 150, 1, 15},      {64, 64, 1, 10},    {12, 12, 1, 6},
           {2000, 2000, 300, 30}, {5000, 5000, 5000, 99}, {512, 512, 40, 10}, {3, 3, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(RefinementLogic::maximumFilterSize(c.w, c.h, c.s), c.limit)
            << c.w << "x" << c.h << "x" << c.s;
}

TEST(RefinementLogic, OperationsHaveTheirKeysAndUndoNames)
{
    EXPECT_EQ(RefinementLogic::operationForKey(Qt::Key_K), RefineOperation::KeepLargestComponent);
    EXPECT_EQ(RefinementLogic::operationForKey(Qt::Key_S), RefineOperation::GaussianSmoothing);
    EXPECT_EQ(RefinementLogic::operationForKey(Qt::Key_I), RefineOperation::ImageBasedRefinement);
    // A key without an operation gives an empty result, so the caller can tell it apart from a
    // valid one.
    EXPECT_FALSE(RefinementLogic::operationForKey(Qt::Key_R));
    EXPECT_FALSE(RefinementLogic::operationForKey(0));
    EXPECT_STREQ(RefinementLogic::info(RefineOperation::MedianSmoothing).undoName,
                 "Median Smoothing");
    EXPECT_STREQ(RefinementLogic::info(RefineOperation::RemoveSmallComponents).buttonName,
                 "RemoveSmallComponents");
}

TEST(RefinementLogic, SettingsApplyOnlyTheKeysPresent)
{
    RefineSettings settings;
    Properties stored;
    stored.setParam("filterSize", 7);
    stored.setParam("frameSelection", 3);
    settings.configure(&stored);
    EXPECT_EQ(settings.filterSize, 7);
    EXPECT_EQ(settings.frameSelection, 3);
    // The key was not stored, so the default stays.
    EXPECT_EQ(settings.removeComponentsSize, 1);

    Properties written;
    settings.configuration(&written);
    RefineSettings restored;
    restored.configure(&written);
    EXPECT_EQ(restored.filterSize, 7);
    EXPECT_EQ(restored.frameSelection, 3);
    EXPECT_EQ(written.params().size(), 3u);
}

// The active label is refined over the chosen frames only; a lock on the active label does not
// hold it back, locks on other labels do.
TEST(RefinementLogic, RunsOverTheChosenFramesWithTheLayersLocks)
{
    Testing::LabelMapScene scene(16, 16, 4, 3);
    // Places a voxel of A directly beside one of B in each frame, so that growing A runs into B.
    for (int f = 0; f < 3; ++f) {
        scene.labels(f).at(8, 8, 2) = 1;
        scene.labels(f).at(9, 8, 2) = 2;
    }
    const std::vector<bool> locks{false, true, true};  // A and B locked in the list
    RefineRequest request;
    request.operation = RefineOperation::Dilate;
    request.activeValue = 1;
    // Passing 1 as the active value clears the lock of A in the resulting pairs, while B stays
    // locked.
    request.labelLocks = RefinementLogic::labelLocks(scene.layerDefinition(), locks, 1);
    request.firstFrame = 1;
    request.lastFrame = 2;
    request.filterSize = 1;
    EXPECT_EQ(request.labelLocks,
              (std::vector<std::pair<uint8_t, bool>>{{0, false}, {1, false}, {2, true}}));

    RefinementLogic logic;
    EXPECT_FALSE(logic.run(request));  // inactive
    logic.activate(*scene.dataSet);
    int executed = 0;
    // The caller supplies the function that runs the work and has to call it. Both frames are
    // handled within one call, hence a count of 1.
    const auto outcome
        = logic.run(request, [&](const std::function<void()> &work) { ++executed, work(); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(outcome->undoName, "Dilate");
    EXPECT_EQ(outcome->frames, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(scene.count(1, 0), 1);
    // One voxel grown by 1 would cover itself and its 6 face neighbours. The neighbour at x = 9
    // belongs to the locked B, which leaves 6 voxels; frame 0 lies outside the range and keeps its
    // single voxel.
    EXPECT_EQ(scene.count(1, 1), 6);
    EXPECT_EQ(scene.count(2, 1), 1);
    EXPECT_TRUE(scene.layer().hasData()[1]);

    // A speck goes with "Remove Small Components".
    scene.labels(0).at(1, 1, 0) = 1;
    request.operation = RefineOperation::RemoveSmallComponents;
    request.firstFrame = request.lastFrame = 0;
    request.minimumSize = 2;
    EXPECT_EQ(logic.run(request)->undoName, "Remove Small Components");
    EXPECT_EQ(scene.count(1, 0), 0);
    logic.deactivate();
    EXPECT_FALSE(logic.isActive());
}

}  // namespace
