#include "tools/contour/ContourRaster.h"

#include "ContourScene.h"

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

struct ContourRasterTest : ::testing::Test
{
    Testing::ContourScene scene;
    std::array<bool, 256> locked{};

    void write(int frame, const std::vector<Seg::Contour> &contours)
    {
        ContourRaster::writeFrame(scene.labelMap(), frame, contours, scene.image(), locked);
    }
};

TEST_F(ContourRasterTest, OverlapTakesTheGreaterLabelWhicheverCameFirstAndClearsTheRest)
{
    scene.labels(1).at(60, 60, 0) = 2;  // brush work outside every contour
    for (bool fiveFirst : {false, true}) {
        SCOPED_TRACE(fiveFirst ? "5 first" : "2 first");
        const Seg::Contour two = scene.rectangle(1, 10, 10, 30, 30, 2);
        const Seg::Contour five = scene.rectangle(1, 20, 20, 40, 40, 5);
        write(1, fiveFirst ? std::vector<Seg::Contour>{five, two}
                           : std::vector<Seg::Contour>{two, five});
        EXPECT_EQ(scene.at(25, 25, 1), 5);
        EXPECT_EQ(scene.at(15, 15, 1), 2);
        EXPECT_EQ(scene.at(35, 35, 1), 5);
        EXPECT_EQ(scene.at(60, 60, 1), 0);
        EXPECT_EQ(scene.count(2, 1), 400 - 100);
        EXPECT_EQ(scene.count(5, 1), 400);
        // Other frames are not touched.
        EXPECT_EQ(scene.count(0, 0), 64 * 64);
    }
}

TEST_F(ContourRasterTest, LockedLabelUnderAnAcceptedContourStays)
{
    scene.disc(0, 20, 20, 3, 4);
    const int lockedPixels = scene.count(4);
    locked[4] = true;
    write(0, {scene.rectangle(0, 10, 10, 30, 30, 2)});
    EXPECT_EQ(scene.count(4), lockedPixels);
    EXPECT_EQ(scene.count(2), 400 - lockedPixels);
}

TEST_F(ContourRasterTest, RemovingAContourClearsOnlyItsOwnUnlockedLabel)
{
    const Seg::Contour two = scene.rectangle(0, 10, 10, 30, 30, 2);
    write(0, {two});
    scene.disc(0, 20, 20, 3, 4);  // label 4 painted over the contour's pixels
    scene.disc(0, 12, 12, 1, 1);  // and label 1, locked
    locked[1] = true;
    const int four = scene.count(4), one = scene.count(1);
    ContourRaster::removePixels(scene.labelMap(), 0, {two}, scene.image(), locked);
    EXPECT_EQ(scene.count(2), 0);
    EXPECT_EQ(scene.count(4), four);
    EXPECT_EQ(scene.count(1), one);
}

TEST_F(ContourRasterTest, PreviewMarksUnlockedPixelsOnlyAndLeavesTheLabelMap)
{
    scene.disc(0, 20, 20, 2, 1);
    const std::vector<uint8_t> before = scene.copy();
    locked[1] = true;
    auto preview = std::make_unique<SharedImageSet>(
        std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(scene.labels().descriptor())));
    ContourRaster::paintPreview(scene.labelMap(), 0, scene.rectangle(0, 10, 10, 30, 30, 2),
                                scene.image(), locked, *preview);
    const auto &p = static_cast<const TypedImage<uint8_t> &>(*preview->get(0)->mem());
    EXPECT_EQ(p.at(20, 20, 0), 1);    // locked label kept
    EXPECT_EQ(p.at(11, 11, 0), 255);  // background inside
    EXPECT_EQ(p.at(40, 40, 0), 0);
    EXPECT_EQ(scene.copy(), before);
}

}  // namespace
}  // namespace Quarvex
