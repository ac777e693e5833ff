/*
 * Checks a mean Dice score between a reference and a produced label map, taken over frames and
 * scored labels. A table of small hand-counted maps fixes the conventions: a label that neither
 * map has counts as 1, one that only one map has counts as 0. Other tests score a given list of
 * label values, expect a negative result for maps of different shape, and compare larger volumes
 * with a closed formula and a plain counting loop.
 */
#include "common/AccuracyScore.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Quarvex;

namespace {

/// A label map with one 4 x 1 x 1 frame per row of values.
std::unique_ptr<SharedImageSet> labels(const std::vector<std::vector<uint8_t>> &frames)
{
    auto set = std::make_unique<SharedImageSet>();
    for (const auto &values : frames) {
        // The row's length sets the width, so {1, 0} gives a 2 x 1 x 1 frame; the mismatch test
        // relies on this.
        auto pixels = TypedImage<uint8_t>::zeros(
            ImageDescriptor(PixelType::UInt8, int(values.size()), 1, 1));
        std::copy(values.begin(), values.end(), pixels->pointer());
        set->add(std::make_shared<SharedImage>(std::move(pixels)));
    }
    return set;
}

}  // namespace

TEST(AccuracyScoreTest, MeanDiceOverLabelsAndFrames)
{
    struct Case
    {
        const char *name;
        std::vector<std::vector<uint8_t>> reference;
        std::vector<std::vector<uint8_t>> produced;
        // Counts the background too: 3 scores labels 1 and 2, while 1 leaves nothing to score and
        // yields 1.0.
        int labelCount;
        double expected;
    };
    const Case cases[] = {
        {"identical maps", {{0, 1, 2, 2}}, {{0, 1, 2, 2}}, 3, 1.0},
        // Label 1 is produced where the reference has none: 0 for it, 1 for absent label 2.
        {"against an empty reference", {{0, 0, 0, 0}}, {{1, 1, 0, 0}}, 3, 0.5},
        // Label 1: 2 * 1 / (2 + 1); label 2 absent in both.
        {"partial overlap", {{1, 1, 0, 0}}, {{1, 0, 0, 0}}, 3, (2.0 / 3.0 + 1.0) / 2.0},
        // Four terms: frame 0 labels 1 and 2 agree (1, 1); frame 1 label 1 misses (0), label 2
        // is absent (1).
        {"two frames, two labels",
         {{1, 2, 0, 0}, {1, 0, 0, 0}},
         {{1, 2, 0, 0}, {0, 0, 0, 0}},
         3,
         0.75},
        {"values beyond the label count are not scored", {{5, 5, 0, 0}}, {{0, 0, 0, 0}}, 2, 1.0},
        {"no label to score", {{1, 0, 0, 0}}, {{0, 0, 0, 0}}, 1, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(
            Utils::computeAccuracyScore(*labels(c.reference), *labels(c.produced), c.labelCount),
            c.expected);
    }
}

TEST(AccuracyScoreTest, ScoresTheLayersOwnLabelValues)
{
    // A layer whose labels carry the values 1 and 3 (label 2 was deleted): label 3 counts.
    const auto reference = labels({{1, 3, 3, 0}});
    // Label 1 agrees (1) and label 3 is missing here (2 * 0 / (2 + 0) = 0), so the mean is 0.5.
    const auto produced = labels({{1, 0, 0, 0}});
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(*reference, *produced, std::vector<uint8_t>{1, 3}),
                     0.5);
}

TEST(AccuracyScoreTest, MapsOfOtherFramesAreNotScored)
{
    const auto reference = labels({{1, 0, 0, 0}});
    // Dice lies between 0 and 1, so a negative result cannot be mistaken for a score. Here two
    // frames meet one; below, a width of 2 meets a width of 4.
    EXPECT_LT(Utils::computeAccuracyScore(*reference, *labels({{1, 0, 0, 0}, {1, 0, 0, 0}}), 2),
              0.0);
    EXPECT_LT(Utils::computeAccuracyScore(*reference, *labels({{1, 0}}), 2), 0.0);
}

TEST(AccuracyScoreTest, LargeFramesSplitOverThreadsCountEveryVoxel)
{
    // 64 x 256 x 256: several threads; the produced map misses every 4th voxel of label 1.
    const ImageDescriptor grid(PixelType::UInt8, 64, 256, 256);
    auto reference = TypedImage<uint8_t>::zeros(grid);
    auto produced = TypedImage<uint8_t>::zeros(grid);
    for (std::size_t i = 0; i < reference->elements(); ++i) {
        reference->pointer()[i] = 1;
        produced->pointer()[i] = i % 4 == 0 ? 0 : 1;
    }
    SharedImageSet a, b;
    a.add(std::make_shared<SharedImage>(std::move(reference)));
    b.add(std::make_shared<SharedImage>(std::move(produced)));
    // The reference fills the grid and the produced map three quarters of it: 2 * 0.75 / (1 +
    // 0.75), about 0.857.
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(a, b, 2), 2.0 * 0.75 / 1.75);
}

TEST(AccuracyScoreTest, OddSizedMapsOfSeveralLabelsCountLikeAPlainLoop)
{
    // 43,993 voxels: whole and partial cache blocks, counters folded many times, a short tail.
    const int width = 37, height = 41, slices = 29;
    std::vector<uint8_t> reference(std::size_t(width * height * slices));
    std::vector<uint8_t> produced(reference.size());
    uint32_t state = 12345;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // The fixed seed and unsigned arithmetic, which wraps around, give the same maps on every
        // run.
        state = state * 1664525u + 1013904223u;
        reference[i] = uint8_t((state >> 24) % 6);
        // About a quarter of the voxels draw a new value, which may equal the reference again.
        produced[i] = (state >> 8) % 4 == 0 ? uint8_t((state >> 16) % 6) : reference[i];
    }
    double expected = 0;
    for (uint8_t value = 1; value <= 5; ++value) {
        double inReference = 0, inProduced = 0, inBoth = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            inReference += reference[i] == value;
            inProduced += produced[i] == value;
            inBoth += reference[i] == value && produced[i] == value;
        }
        // This loop has no rule for 0 / 0, so each label must occur in at least one map. Dividing
        // by 5 gives the mean over labels 1 to 5.
        expected += 2 * inBoth / (inReference + inProduced) / 5;
    }
    const auto map = [&](const std::vector<uint8_t> &values) {
        auto pixels
            = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, width, height, slices));
        std::copy(values.begin(), values.end(), pixels->pointer());
        auto set = std::make_unique<SharedImageSet>();
        set->add(std::make_shared<SharedImage>(std::move(pixels)));
        return set;
    };
    EXPECT_NEAR(Utils::computeAccuracyScore(*map(reference), *map(produced), 6), expected, 1e-12);
}
