/*
 * Runs ReplaceValuesAlgorithm on small label images one row high and checks the voxel values, the
 * status and the label configurations afterwards. labels() builds an image from a list of values,
 * compute() changes the target set in place, and valuesOf() reads it back as integers for the
 * comparison. The parameterised cases look up and replace in one image, while the last test takes
 * the lookup values from a second one.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <vector>

namespace Quarvex {
namespace {

std::unique_ptr<SharedImageSet> labels(const std::vector<uint8_t> &values)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, int(values.size()), 1));
    std::copy(values.begin(), values.end(), mem->pointer());
    return std::make_unique<SharedImageSet>(std::move(mem));
}

std::vector<int> valuesOf(const SharedImageSet &set)
{
    std::vector<int> out;
    for (size_t i = 0; i < set.mem(0)->elements(); ++i)
        out.push_back(int(set.mem(0)->valueAtIndex(i)));
    return out;
}

struct ReplaceCase
{
    const char *name;
    std::vector<uint16_t> from, to;
    std::vector<int> expected;  // for input {0, 1, 2, 3}
};

class ReplaceValues : public ::testing::TestWithParam<ReplaceCase>
{
};

TEST_P(ReplaceValues, AppliesOneTableFromTheOriginalValues)
{
    const ReplaceCase &c = GetParam();
    auto set = labels({0, 1, 2, 3});
    ReplaceValuesAlgorithm algorithm(set.get());
    algorithm.setReplaceValues(c.from, c.to);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(valuesOf(*set), c.expected);
}

// Applying the pairs one after the other would give other results: in no_chaining {0, 1, 2, 3}
// would become {0, 2, 2, 3} and then {0, 3, 3, 3} instead of {0, 2, 3, 3}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceValues,
    ::testing::Values(ReplaceCase{"swap", {1, 2}, {2, 1}, {0, 2, 1, 3}},
                      ReplaceCase{"no_chaining", {1, 2}, {2, 3}, {0, 2, 3, 3}},
                      ReplaceCase{"later_duplicate_wins", {1, 1}, {5, 6}, {0, 6, 2, 3}},
                      ReplaceCase{"above_255_clamps", {3}, {300}, {0, 1, 2, 255}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReplaceValuesAlgorithm, ReferenceDecidesAndLabelsMove)
{
    auto target = labels({9, 9, 9, 9});
    auto reference = labels({0, 1, 2, 1});
    auto *component = target->components().getOrCreate<LabelDataComponent>();
    component->setDefaultLabelConfig(1);
    component->setDefaultLabelConfig(4);
    // Copied before compute(), since the entry for 1 has to be gone afterwards and its name is
    // compared with that of 7.
    const auto label1 = component->labelConfigs().at(1);
    ReplaceValuesAlgorithm algorithm(target.get(), reference.get());
    algorithm.setReplaceValues({1, 4}, {7, 8});
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    // Only the second and fourth reference voxels hold 1, so only there does the 9 become 7.
    EXPECT_EQ(valuesOf(*target), (std::vector<int>{9, 7, 9, 7}));
    EXPECT_FALSE(component->hasLabel(1));
    ASSERT_TRUE(component->hasLabel(7));
    EXPECT_EQ(component->labelConfigs().at(7).name, label1.name);

    auto small = labels({1});
    ReplaceValuesAlgorithm mismatch(target.get(), small.get());
    mismatch.setReplaceValues({1}, {2});
    mismatch.compute();
    EXPECT_EQ(mismatch.status(), Algorithm::Error);
}

}  // namespace
}  // namespace Quarvex
