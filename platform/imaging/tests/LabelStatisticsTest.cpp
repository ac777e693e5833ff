/*
 * Compares computeLabelStatistics() with a slow, plain computation over generated value images and
 * label maps. The same Case drives both generators and the reference, and fixed random seeds make
 * each run see the same voxels. The function returns one map per label image, in the order given,
 * from label value to statistics; background 0 counts as a label. Further tests cover label maps
 * known to be zero, unusable arguments, cancelling and memory use.
 */
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/LabelStatistics.h>
#include <Quarvex/Testing/RecordingProgress.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

using namespace Quarvex;

namespace {

// One parameter set for the generators and the call under test. The channel is a zero-based index
// into the channels, and shift and scale go into the value image's descriptor.
struct Case
{
    const char *name;
    PixelType valueType;
    PixelType labelType;
    int width, height, slices, channels, channel;
    double shift, scale;
    int mappingIndex;  // -1: original values
};

// Three labels: a filled box (1), a ring around it that does not hold its own centroid (2), and
// scattered voxels of a value above 255 when the type allows it (3 or 300); 5 is never used.
std::unique_ptr<SharedImageSet> labelMap(const Case &c)
{
    ImageDescriptor d(c.labelType, c.width, c.height, c.slices);
    auto mem = MemImage::create(d);
    // The seed is fixed, so two calls with the same case give the same label map.
    std::mt19937 random(4);
    const int big = pixelTypeSize(c.labelType) > 1 ? 300 : 3;
    for (int z = 0; z < c.slices; ++z) {
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // The larger of the two axis distances makes square shapes: r <= 3 is a 7×7 box, r
                // of 6 or 7 a square ring. The random draw is reached only outside both, and what
                // it leaves at 0 is background.
                const int dx = std::abs(x - c.width / 2), dy = std::abs(y - c.height / 2);
                const int r = std::max(dx, dy);
                double v = 0;
                if (r <= 3)
                    v = 1;
                else if (r == 6 || r == 7)
                    v = 2;
                else if (random() % 7 == 0)
                    v = big;
                mem->setValueAt(x, y, z, 0, v);
            }
        }
    }
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setModality(Data::Modality::Label);
    return set;
}

std::unique_ptr<SharedImageSet> image(const Case &c)
{
    ImageDescriptor d(c.valueType, c.width, c.height, c.slices, c.channels);
    d.shift = c.shift;
    d.scale = c.scale;
    auto mem = MemImage::create(d);
    std::mt19937 random(9);
    for (int z = 0; z < c.slices; ++z) {
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                for (int k = 0; k < c.channels; ++k)
                    mem->setValueAt(x, y, z, k, double(random() % 200) + (k == 1 ? 1000 : 0));
            }
        }
    }
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    auto *mappings = set->components().getOrCreate<RealWorldMappingDataComponent>();
    // The first pair is slope and intercept: a stored 100 becomes 2 · 100 - 5 = 195 mmol/l.
    mappings->setMappings({{2.0, -5.0, "mmol/l"}, {0.5, 1.0, ""}});
    return set;
}

// Running totals for one label. The sums use long double to keep rounding well below the
// tolerances of the comparison, and min and max start beyond any test value, so the first voxel
// replaces both.
struct Reference
{
    uint64_t n = 0, nearZero = 0, positive = 0;
    long double sum = 0, squares = 0;
    double min = 1e300, max = -1e300;
};

class LabelStatisticsCases : public ::testing::TestWithParam<Case>
{
};

// Against a plain reference: the keys are exactly the labels present, the values are mapped as
// asked, and each position is a voxel of its label.
TEST_P(LabelStatisticsCases, MatchesAPlainComputation)
{
    const Case c = GetParam();
    const auto values = image(c);
    const auto labels = labelMap(c);
    const auto result
        = computeLabelStatistics(*values, {labels.get()}, c.mappingIndex, c.channel, nullptr);
    ASSERT_EQ(result.size(), 1u);

    const MemImage &v = *values->get()->mem();
    const MemImage &l = *labels->get()->mem();
    std::map<int, Reference> want;
    for (int z = 0; z < c.slices; ++z) {
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                double value = v.valueAt(x, y, z, c.channel);
                // Mapping 0 works on the stored value, without shift and scale; any other index
                // goes through toOriginal(). A new case that uses mapping 1 would need its own
                // branch here and its own unit below.
                if (c.mappingIndex == 0)
                    value = 2.0 * value - 5.0;
                else
                    value = v.descriptor().toOriginal(value);
                // The lookup creates the entry on first sight, so the keys end up as exactly the
                // labels present, 0 included.
                Reference &r = want[int(l.valueAt(x, y, z))];
                ++r.n;
                // Negative values beyond the threshold fall into neither count, so the two need
                // not add up to n.
                r.nearZero += std::abs(value) <= 2.220446049250313e-16 ? 1 : 0;
                r.positive += value > 2.220446049250313e-16 ? 1 : 0;
                r.sum += value;
                r.squares += (long double)value * value;
                r.min = std::min(r.min, value);
                r.max = std::max(r.max, value);
            }
        }
    }
    const LabelStatisticsMap &have = result[0];
    ASSERT_EQ(have.size(), want.size());
    for (const auto &[label, r] : want) {
        SCOPED_TRACE(label);
        ASSERT_EQ(have.count(label), 1u);
        const Statistics &s = have.at(label);
        const double mean = double(r.sum / r.n);
        // This is the deviation of the whole population, divided by n and not n - 1: for the
        // values 1 and 3 it is sqrt(10 / 2 - 2 · 2) = 1.
        const double sd = double(std::sqrt(r.squares / r.n - (r.sum / r.n) * (r.sum / r.n)));
        EXPECT_EQ(s.voxelCount, r.n);
        EXPECT_EQ(s.nearZeroCount, r.nearZero);
        EXPECT_EQ(s.positiveCount, r.positive);
        EXPECT_NEAR(s.mean, mean, 1e-9 * std::max(1.0, std::abs(mean)));
        // The deviation comes from the difference of two close numbers, which loses digits, so its
        // tolerance is wider than that of the mean.
        EXPECT_NEAR(s.sd, sd, 1e-6 * std::max(1.0, sd));
        EXPECT_DOUBLE_EQ(s.min, r.min);
        EXPECT_DOUBLE_EQ(s.max, r.max);
        EXPECT_EQ(s.unit, c.mappingIndex == 0 ? "mmol/l" : "");
        // The position is a voxel index, not a world point. For the ring, the centroid falls into
        // the box, so the rounded centroid would fail this check.
        const Eigen::Vector3i p = s.position.cast<int>();
        EXPECT_EQ(int(l.valueAt(p.x(), p.y(), p.z())), label) << s.position.transpose();
    }
    // The box's centre (its centroid, rounded, lies inside it).
    EXPECT_EQ(have.at(1).position,
              Eigen::Vector3d(c.width / 2, c.height / 2, std::lround((c.slices - 1) / 2.0)));
}

// An empty label map known to be zero is answered without reading it, with the numbers of a
// label map whose zeros were written (up to the order in which threads merge their sums).
TEST_P(LabelStatisticsCases, AnEmptyLabelMapGivesTheNumbersOfWrittenZeros)
{
    const Case c = GetParam();
    const auto values = image(c);
    const ImageDescriptor d(c.labelType, c.width, c.height, c.slices);
    SharedImageSet known(std::shared_ptr<SharedImage>(SharedImage::zeros(d)));
    SharedImageSet written(std::shared_ptr<SharedImage>(SharedImage::zeros(d)));
    // Writing a zero leaves the content as it was but ends the known-zero state, so the two maps
    // differ only in what is known about them.
    written.get()->mem()->setValueAt(0, 0, 0, 0, 0.0);
    ASSERT_TRUE(known.get()->isKnownZero());
    ASSERT_FALSE(written.get()->isKnownZero());

    const auto result
        = computeLabelStatistics(*values, {&known, &written}, c.mappingIndex, c.channel, nullptr);
    ASSERT_EQ(result.size(), 2u);
    ASSERT_EQ(result[0].size(), 1u);
    ASSERT_EQ(result[1].size(), 1u);
    const Statistics &have = result[0].at(0), &want = result[1].at(0);
    EXPECT_EQ(have.voxelCount, uint64_t(c.width) * c.height * c.slices);
    EXPECT_EQ(have.voxelCount, want.voxelCount);
    EXPECT_EQ(have.nearZeroCount, want.nearZeroCount);
    EXPECT_EQ(have.positiveCount, want.positiveCount);
    EXPECT_NEAR(have.mean, want.mean, 1e-12 * std::max(1.0, std::abs(want.mean)));
    EXPECT_NEAR(have.sd, want.sd, 1e-12 * std::max(1.0, want.sd));
    // Minimum and maximum do not depend on the order in which parts are merged, so they must match
    // exactly.
    EXPECT_EQ(have.min, want.min);
    EXPECT_EQ(have.max, want.max);
    EXPECT_EQ(have.unit, want.unit);
    EXPECT_EQ(have.position, want.position);
}

// The case names become test names, so they must be unique and use only letters, digits and
// underscores. The UInt16 label case is the one that reaches label 300.
INSTANTIATE_TEST_SUITE_P(Types, LabelStatisticsCases,
                         ::testing::Values(Case{"ct_shift_scale_parallel", PixelType::Int16,
                                                PixelType::UInt8, 90, 80, 50, 1, 0, 1024.0, 0.5,
                                                -1},
                                           Case{"float_mapped_unit", PixelType::Float,
                                                PixelType::UInt8, 31, 27, 9, 1, 0, 0.0, 1.0, 0},
                                           Case{"second_channel_of_two", PixelType::UInt8,
                                                PixelType::UInt8, 25, 25, 4, 2, 1, 0.0, 1.0, -1},
                                           Case{"wide_labels_2d", PixelType::UInt16,
                                                PixelType::UInt16, 61, 41, 1, 1, 0, 0.0, 1.0, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LabelStatistics, WhatCannotBeComputed)
{
    const Case c{"", PixelType::Int16, PixelType::UInt8, 20, 20, 5, 1, 0, 0.0, 1.0, -1};
    const auto values = image(c);
    const auto labels = labelMap(c);
    // Only the height differs, 21 instead of 20, which is enough to make the grids unequal.
    const auto otherSize
        = labelMap({"", PixelType::Int16, PixelType::UInt8, 20, 21, 5, 1, 0, 0.0, 1.0, -1});
    // The image has one channel, so channel 1 does not exist and the whole result is empty.
    EXPECT_TRUE(computeLabelStatistics(*values, {labels.get()}, -1, 1, nullptr).empty());
    EXPECT_TRUE(computeLabelStatistics(*values, {labels.get()}, -1, 0, nullptr, 3).empty());
    // An unfit label map costs only its own entry: its map stays empty, and the next one keeps its
    // place in the result.
    const auto mixed
        = computeLabelStatistics(*values, {otherSize.get(), labels.get()}, 7, 0, nullptr);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_TRUE(mixed[0].empty());   // another grid
    EXPECT_EQ(mixed[1].size(), 4u);  // labels 0 to 3; a mapping index out of range: no mapping
    EXPECT_EQ(mixed[1].at(1).unit, "");
}

TEST(LabelStatistics, CancelledTaskGivesNothing)
{
    const Case c{"", PixelType::Int16, PixelType::UInt8, 128, 128, 64, 1, 0, 0.0, 1.0, -1};
    const auto values = image(c);
    const auto labels = labelMap(c);
    Testing::RecordingProgress progress;
    progress.cancelAt("Computing Label Statistics...", 1);
    EXPECT_TRUE(computeLabelStatistics(*values, {labels.get()}, -1, 0, &progress).empty());
    // Without this check, an empty result for some other reason would pass as a cancelled one.
    EXPECT_TRUE(progress.cancelFired());
}

// The pages of an empty label map that nothing wrote stay out of memory through a computation.
TEST(LabelStatistics, AnEmptyLabelMapStaysUnread)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    // 64 MiB of values, 32 MiB of labels.
    const ImageDescriptor d(PixelType::Int16, 1024, 1024, 32);
    auto mem = TypedImage<int16_t>::uninitialized(d);
    // Filling writes to all the value pages, so they are in memory before the baseline is taken.
    mem->fill(12);
    mem->at(3, 4, 5) = -20;
    SharedImageSet values(std::move(mem));
    SharedImageSet labels(std::shared_ptr<SharedImage>(
        SharedImage::zeros(ImageDescriptor(PixelType::UInt8, 1024, 1024, 32))));
    const size_t before = Testing::residentBytes();
    const auto result = computeLabelStatistics(values, {&labels}, -1, 0, nullptr);
    // The limit of 8 MiB lies well below the 32 MiB that the label map would add if its pages were
    // brought in.
    EXPECT_LT(Testing::residentBytes(), before + 8 * kMiB) << "before " << before / kMiB << " MiB";
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].size(), 1u);
    const Statistics &s = result[0].at(0);
    EXPECT_EQ(s.voxelCount, uint64_t(1024) * 1024 * 32);
    // The single -20 shows that the values are still read, although the labels are not.
    EXPECT_EQ(s.min, -20.0);
    EXPECT_EQ(s.max, 12.0);
    // The centroid (511.5, 511.5, 15.5) is rounded with halves going up.
    EXPECT_EQ(s.position, Eigen::Vector3d(512, 512, 16));
}

}  // namespace
