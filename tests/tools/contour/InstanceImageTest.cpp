/*
 * Checks the lookup that tells which contour covers a pixel, answered from one image per frame
 * that is computed in the background. A dataset is announced first, the computation is launched
 * with activate() or by passing true with the dataset, and requestUpdate() names frames whose
 * contours have changed since. The tests wait for completion before they ask. An answer is either
 * the contour's position in its frame's list or one of the named codes.
 */
#include "tools/contour/InstanceImage.h"

#include "ContourScene.h"

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Contouring::InstanceImage;

struct InstanceImageTest : ::testing::Test
{
    Testing::ContourScene scene;
    // Declared after the scene and so destroyed before it, while the dataset it was given still
    // exists.
    InstanceImage instances{nullptr};

    // Changes the storage only; the images follow after a launch or a requestUpdate().
    void add(const Seg::Contour &c) { scene.storage().add(c); }
};

TEST_F(InstanceImageTest, AnswersNotInitialisedUntilLaunchedThenEachFrame)
{
    add(scene.rectangle(0, 10, 10, 20, 20, 1));
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), InstanceImage::NotInitialized);
    // With false the dataset is taken over but nothing is computed yet.
    instances.dataSetChanged(scene.dataSet.get(), false);
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), InstanceImage::NotInitialized);
    instances.activate();
    instances.waitUntilComplete();
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), 0);
    EXPECT_EQ(instances.getContourAt(0, 30, 30, 0), InstanceImage::NoContour);
    // A frame without contours answers -1 everywhere.
    EXPECT_EQ(instances.getContourAt(3, 12, 12, 0), InstanceImage::NoContour);
    // Bounds: width, height and a negative slice are outside.
    EXPECT_EQ(instances.getContourAt(0, 64, 12, 0), InstanceImage::OutOfBounds);
    EXPECT_EQ(instances.getContourAt(0, 12, 64, 0), InstanceImage::OutOfBounds);
    EXPECT_EQ(instances.getContourAt(0, 12, 12, -1), InstanceImage::OutOfBounds);
    // A new dataset forgets the initialisation.
    instances.dataSetChanged(scene.dataSet.get(), false);
    // Holds even though it is the same dataset as before: the finished image no longer counts.
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), InstanceImage::NotInitialized);
}

TEST_F(InstanceImageTest, OverlapNamesTheHigherLabelThenTheLaterContour)
{
    struct Case
    {
        const char *name;
        int firstLabel, secondLabel;
        int expected;
    };
    // The squares share pixels 20 to 29, so (25, 25) lies in both. Labels 5 and 3 give position 0,
    // labels 3 and 5 give 1, and for 4 and 4 the later position, 1, wins.
    const Case cases[] = {{"higher value first in the list", 5, 3, 0},
                          {"higher value second in the list", 3, 5, 1},
                          {"equal values: the later one", 4, 4, 1}};
    instances.dataSetChanged(scene.dataSet.get(), true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the frame so that positions start at 0 again for each case.
        scene.storage().removeAll(1);
        add(scene.rectangle(1, 10, 10, 30, 30, c.firstLabel));
        add(scene.rectangle(1, 20, 20, 40, 40, c.secondLabel));
        instances.requestUpdate({1});
        instances.waitUntilComplete();
        EXPECT_EQ(instances.getContourAt(1, 25, 25, 0), c.expected);
        // Where just one square covers the pixel, its label plays no part.
        EXPECT_EQ(instances.getContourAt(1, 12, 12, 0), 0);
        EXPECT_EQ(instances.getContourAt(1, 35, 35, 0), 1);
    }
}

TEST_F(InstanceImageTest, RemovedContourLeavesNoStaleIndex)
{
    add(scene.rectangle(0, 0, 0, 10, 10, 1));
    add(scene.rectangle(0, 20, 0, 30, 10, 1));
    add(scene.rectangle(0, 40, 0, 50, 10, 1));
    instances.dataSetChanged(scene.dataSet.get(), true);
    instances.waitUntilComplete();
    EXPECT_EQ(instances.getContourAt(0, 45, 5, 0), 2);
    // Removing the first contour moves the others up, from 1 to 0 and from 2 to 1. The image holds
    // positions, so the frame has to be computed again.
    ASSERT_TRUE(scene.storage().remove(0, 0));
    instances.requestUpdate({0});
    instances.waitUntilComplete();
    EXPECT_EQ(instances.getContourAt(0, 5, 5, 0), InstanceImage::NoContour);
    EXPECT_EQ(instances.getContourAt(0, 25, 5, 0), 0);
    EXPECT_EQ(instances.getContourAt(0, 45, 5, 0), 1);
}

TEST_F(InstanceImageTest, DeactivateWhileBusyDropsQueuedFramesWithoutLeavingThemPending)
{
    // Many contours make each frame's task long enough to find the worker busy.
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 200; ++i)
            add(scene.rectangle(f, 1, 1, 63, 63, 1 + i % 2));
    // Set before the launch, because the shown frame is computed first.
    scene.dataSet->image()->selection().setFocus(2);
    instances.dataSetChanged(scene.dataSet.get(), true);
    instances.deactivate();
    // Whatever ran has finished and nothing waits: no frame stays pending for ever.
    instances.waitUntilComplete();
    for (int f = 0; f < 5; ++f) {
        // The other frames may or may not have been reached before the deactivation, so the only
        // answer ruled out for them is Pending.
        const int answer = instances.getContourAt(f, 30, 30, 0);
        EXPECT_NE(answer, InstanceImage::Pending) << "frame " << f;
    }
    // The shown frame went first, so it has its answer.
    EXPECT_EQ(instances.getContourAt(2, 30, 30, 0), 199);
}

TEST_F(InstanceImageTest, GeometryChangeRecomputesFromZero)
{
    add(scene.rectangle(0, 10, 10, 20, 20, 1));
    instances.dataSetChanged(scene.dataSet.get(), true);
    instances.waitUntilComplete();
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), 0);
    // Another dataset of another size: every frame image is made anew.
    Testing::ContourScene other(2, 32, 32);
    instances.dataSetChanged(other.dataSet.get(), true);
    instances.waitUntilComplete();
    // The first dataset's square covered this pixel, so an image carried over would answer 0.
    EXPECT_EQ(instances.getContourAt(0, 12, 12, 0), InstanceImage::NoContour);
    // Inside the former width of 64 but outside the new one of 32.
    EXPECT_EQ(instances.getContourAt(0, 40, 12, 0), InstanceImage::OutOfBounds);
    // The second scene is local and ends before the fixture's instances, so its dataset is let go
    // first.
    instances.dataSetChanged(nullptr, false);
}

}  // namespace
}  // namespace Quarvex
