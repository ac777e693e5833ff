/*
 * Checks the label map helpers on images small enough to count by hand. The first tests cover
 * regions given as margins: how pixels are split into inside and outside, and how a smaller image
 * is written back into the opening. The next ones turn labelled world-space boxes into a label map
 * and into statistics per label, with a shared helper that converts pixel positions to world
 * corners. The last ones convert signed label maps to 8 bits and check which inputs are refused
 * and what is logged.
 */
#include "common/LabelMapUtils.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quarvex;

namespace {

std::unique_ptr<TypedImage<uint8_t>> labelImage(int w, int h, int d)
{
    return TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, d));
}

struct RoiCase
{
    const char *name;
    int w, h, d;
    // Six margins, the low sides of x, y and z first, then the high sides. On a 4 x 1 x 1 image
    // {1, 0, 0, 1, 0, 0} cuts one column at each end and leaves pixels 1 and 2 inside.
    RegionOfInterest region;
    // Linear pixel indices with x running fastest, then y, then z: in a 2 x 2 x 2 image index 6 is
    // (0, 1, 1).
    std::vector<size_t> inside;
    std::vector<size_t> outside;
};

class RunFunctionsRoi : public ::testing::TestWithParam<RoiCase>
{
};

TEST_P(RunFunctionsRoi, SplitsPixelsAndVisitsEachOnceInOrder)
{
    const RoiCase &c = GetParam();
    auto image = labelImage(c.w, c.h, c.d);
    std::vector<size_t> inside, outside, always;
    // The third callback must see every pixel, whichever side it falls on; the vectors also record
    // the order of the calls.
    Utils::runFunctionsROI(
        *image, c.region, [&](size_t i) { inside.push_back(i); },
        [&](size_t i) { outside.push_back(i); }, [&](size_t i) { always.push_back(i); });
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(outside, c.outside);
    std::vector<size_t> all(size_t(c.w * c.h * c.d));
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    EXPECT_EQ(always, all);
}

// The case names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunFunctionsRoi,
    ::testing::Values(
        RoiCase{"no_region_is_all_inside", 2, 2, 1, {}, {0, 1, 2, 3}, {}},
        RoiCase{"x_margins_of_one", 4, 1, 1, {1, 0, 0, 1, 0, 0}, {1, 2}, {0, 3}},
        RoiCase{"y_margins_cover_height", 2, 2, 1, {0, 1, 0, 0, 1, 0}, {}, {0, 1, 2, 3}},
        // 2 x 2 x 2: only the last slice, first column.
        RoiCase{"z_and_x_margins", 2, 2, 2, {0, 0, 1, 1, 0, 0}, {4, 6}, {0, 1, 2, 3, 5, 7}},
        RoiCase{"oversized_margin_clamped", 3, 1, 1, {5, 0, 0, 0, 0, 0}, {}, {0, 1, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunFunctionsRoi, EmptyCallbackDoesNothingAndVariantsSelectOneSide)
{
    auto image = labelImage(3, 1, 1);
    int calls = 0;
    const auto count = [&](size_t) { ++calls; };
    // One empty callback stops the whole call: the inside and the per-pixel callbacks are set, yet
    // neither runs.
    Utils::runFunctionsROI(*image, {1, 0, 0, 0, 0, 0}, count, {}, count);
    EXPECT_EQ(calls, 0);

    Utils::runFunctionOutsideROI(*image, {}, count);
    EXPECT_EQ(calls, 0);  // without a region nothing is outside
    // The low x margin cuts off pixel 0, which leaves pixels 1 and 2.
    Utils::runFunctionInsideROI(*image, {1, 0, 0, 0, 0, 0}, count);
    EXPECT_EQ(calls, 2);
}

TEST(UpdateRegionWithinRoi, WritesAtLowMarginsAndRefusesMismatch)
{
    auto target = labelImage(4, 3, 1);
    target->fill(9);
    auto region = labelImage(2, 1, 1);
    region->at(0, 0, 0) = 1;
    region->at(1, 0, 0) = 2;
    // The margins leave an opening of 4 - 1 - 1 = 2 columns and 3 - 2 = 1 row, just the size of
    // the region, which lands on (1, 2) and (2, 2).
    Utils::updateRegionWithinROI(*target, *region, {1, 2, 0, 1, 0, 0});
    EXPECT_EQ(target->at(1, 2, 0), 1);
    EXPECT_EQ(target->at(2, 2, 0), 2);
    EXPECT_EQ(target->at(0, 2, 0), 9);
    EXPECT_EQ(target->at(1, 1, 0), 9);

    auto tooWide = labelImage(3, 1, 1);
    EXPECT_THROW(
        {
            try {
                Utils::updateRegionWithinROI(*target, *tooWide, {1, 2, 0, 1, 0, 0});
            } catch (const std::runtime_error &e) {
                // The message is checked here, then the exception is thrown again so that the
                // outer check still sees its type.
                EXPECT_STREQ(e.what(), "Incompatible dimensions");
                throw;
            }
        },
        std::runtime_error);
    // Negative margins add up too but would write before the first column.
    auto region3 = labelImage(5, 1, 1);
    // 4 - (-1) - 0 = 5 matches the width of this region, so comparing sizes alone would let it
    // through.
    EXPECT_THROW(Utils::updateRegionWithinROI(*target, *region3, {-1, 2, 0, 0, 0, 0}),
                 std::runtime_error);
    // The refused region holds zeros, so a 9 here shows that nothing was written to this pixel
    // before the throw.
    EXPECT_EQ(target->at(0, 2, 0), 9);
}

// 4 x 4 x 1 image, 1 mm, identity pose: pixel (x, y) is centred on world (x - 1.5, y - 1.5, 0).
SharedImage grid4x4()
{
    return SharedImage(MemImage::create(ImageDescriptor(PixelType::Int16, 4, 4, 1)));
}

// Takes the first and last pixel of the box, both included, and returns their centres in world
// coordinates.
Geometry::AlignedBox pixels(double x0, double y0, double x1, double y1)
{
    return {{x0 - 1.5, y0 - 1.5, 0.0}, {x1 - 1.5, y1 - 1.5, 0.0}};
}

TEST(BoundingBoxesToLabelMap, EarlierBoxWinsClampsLabelAndBorder)
{
    const SharedImage image = grid4x4();
    // The third box lies beyond the last column and its label 300 does not fit into 8 bits, so
    // both the position and the label are clamped.
    const auto labels = Utils::boundingBoxesToLabelMap(
        image, {{pixels(0, 0, 1, 1), 2}, {pixels(1, 1, 2, 2), 5}, {pixels(9, 0, 12, 0), 300}});
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->at(1, 1, 0), 2);  // overlap keeps the first box
    EXPECT_EQ(labels->at(2, 2, 0), 5);
    EXPECT_EQ(labels->at(3, 0, 0), 255);  // outside the image: clamped onto the last column
    EXPECT_EQ(labels->at(2, 0, 0), 0);
    EXPECT_EQ(Utils::boundingBoxesToLabelMap(image, {}), nullptr);
}

TEST(ComputeLabelStatisticsFromBoundingBox, PerLabelPopulationStatistics)
{
    SharedImageSet set(MemImage::create(ImageDescriptor(PixelType::Int16, 4, 4, 1)));
    MemImage &mem = *set.mem(0);
    mem.setValueAt(0, 0, 0, 0, 2);
    mem.setValueAt(1, 0, 0, 0, 4);
    for (int x = 0; x < 4; ++x)
        mem.setValueAt(x, 3, 0, 0, 7);

    // Label 400 gets no entry, and its box over pixel (0, 0) takes nothing away from label 1,
    // which still counts two voxels.
    const auto stats = Utils::computeLabelStatisticsFromBoundingBox(
        &set, {{pixels(0, 0, 1, 0), 1}, {pixels(0, 3, 3, 3), 3}, {pixels(0, 0, 0, 0), 400}}, {}, 0,
        nullptr);
    ASSERT_EQ(stats.size(), 2u);
    const Statistics &one = stats.at(1);
    EXPECT_DOUBLE_EQ(one.mean, 3.0);
    // The values 2 and 4 each lie 1 from the mean 3: sqrt((1 + 1) / 2) = 1.
    EXPECT_DOUBLE_EQ(one.sd, 1.0);  // divided by n, not n - 1
    EXPECT_EQ(one.voxelCount, 2u);
    EXPECT_EQ(one.positiveCount, 2u);
    const Statistics &three = stats.at(3);
    EXPECT_EQ(three.min, 7.0);
    EXPECT_EQ(three.max, 7.0);
    EXPECT_EQ(three.sd, 0.0);

    // The function is applied to each value before the statistics: 2 and 4 become -1 and 1, so the
    // mean is 0 although no single value is near zero.
    const auto shifted = Utils::computeLabelStatisticsFromBoundingBox(
        &set, {{pixels(0, 0, 1, 0), 1}}, [](double v) { return v - 3.0; }, 0, nullptr);
    EXPECT_EQ(shifted.at(1).nearZeroCount, 0u);
    EXPECT_DOUBLE_EQ(shifted.at(1).mean, 0.0);
    EXPECT_TRUE(Utils::computeLabelStatisticsFromBoundingBox(&set, {}, {}, 0, nullptr).empty());
}

std::unique_ptr<SharedImageSet> signedMap(std::vector<int> values)
{
    auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, int(values.size()), 1));
    for (size_t i = 0; i < values.size(); ++i)
        mem->at(int(i), 0, 0) = int16_t(values[i]);
    return std::make_unique<SharedImageSet>(std::move(mem));
}

TEST(ConvertSignedLabelMap, KeepsValuesUpTo250)
{
    auto source = signedMap({0, 7, 250});
    const auto converted = Utils::convertSignedLabelMap(*source);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->modality(), Data::Modality::Label);
    const auto *typed = converted->mem(0)->as<uint8_t>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ((std::vector<int>{typed->at(0, 0, 0), typed->at(1, 0, 0), typed->at(2, 0, 0)}),
              (std::vector<int>{0, 7, 250}));
}

TEST(ConvertSignedLabelMap, RefusesValuesOutsideRangeAndUnsignedMaps)
{
    // The nearest values outside the range, one past each end.
    for (int bad : {251, -1}) {
        SCOPED_TRACE(bad);
        // A new capture for each value, so the message logged for 251 cannot satisfy the check for
        // -1.
        Testing::LogCapture log;
        EXPECT_EQ(Utils::convertSignedLabelMap(*signedMap({0, bad})), nullptr);
        EXPECT_TRUE(log.contains(Log::Error, "LabelMapConversion",
                                 "Failed to convert signed label map to uint8 type: values are "
                                 "not within [0,250] bounds."));
    }
    Testing::LogCapture log;
    SharedImageSet unsignedMap(MemImage::create(ImageDescriptor(PixelType::UInt8, 2, 1)));
    // A map that is already unsigned also yields null, but without a log entry, so null alone does
    // not mean that values were out of range.
    EXPECT_EQ(Utils::convertSignedLabelMap(unsignedMap), nullptr);
    EXPECT_TRUE(log.entries().empty());
}

}  // namespace
