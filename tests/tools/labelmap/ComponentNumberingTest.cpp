/*
 * Exercises the code that renumbers connected components in byte images, using one-voxel-high rows
 * whose outcome can be worked out by hand. The first half closes gaps in the numbers and merges
 * some into others; the second moves locked labels out of the labelling's components and onto
 * numbers of their own. The calls rewrite the component row in place, so a test reads the voxels
 * back afterwards and compares them with the returned maps and counts. Small tables cover the
 * rules, and rows of three million voxels check that long input gives the same numbers.
 */
#include "tools/labelmap/ComponentNumbering.h"

#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

using ComponentNumbering::NumberMap;

// Builds an image as wide as the list and one voxel high and deep. Values are narrowed to a byte,
// so they must lie in 0 to 255 to come back unchanged from values().
std::unique_ptr<TypedImage<uint8_t>> row(const std::vector<int> &values)
{
    auto image
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, int(values.size()), 1, 1));
    for (std::size_t i = 0; i < values.size(); ++i)
        image->pointer()[i] = uint8_t(values[i]);
    return image;
}

// Widens the bytes to int so that they compare directly with the int lists in the tables and print
// as numbers, not characters, when a check fails.
std::vector<int> values(const TypedImage<uint8_t> &image)
{
    return std::vector<int>(image.pointer(), image.pointer() + image.elements());
}

// Collects the set flags in ascending order, so the inUse lists in the cases must be sorted too.
std::vector<int> numbersInUse(const ComponentNumbering::Renumbering &r)
{
    std::vector<int> used;
    for (int c = 0; c < 256; ++c)
        if (r.inUse[std::size_t(c)])
            used.push_back(c);
    return used;
}

struct CompactCase
{
    const char *name;
    std::vector<int> image;
    // Maps an old number to the old number it joins, before the gaps close: {3, 7} turns 3 into 7,
    // and both end as 1 in {0, 3, 7, 3}.
    NumberMap merge;
    std::vector<int> present;  // empty: scan the image
    std::vector<int> expected;
    // New numbers that voxels carry, which may have gaps: in "present_number_keeps_a_place" the
    // old 2 reserves new number 1 without having a voxel, so this is {0, 2} and the count is 2.
    std::vector<int> inUse;
};

class MapAndCompact : public ::testing::TestWithParam<CompactCase>
{
};

TEST_P(MapAndCompact, RenumbersDenselyInOrder)
{
    const CompactCase &c = GetParam();
    auto image = row(c.image);
    std::optional<std::array<bool, 256>> present;
    // An empty list leaves the optional unset, which asks for a scan of the image. A case
    // therefore can't pass a set of flags that are all false.
    if (!c.present.empty()) {
        // emplace() without arguments zeroes the array, so the loop needs to set just the listed
        // numbers.
        present.emplace();
        for (int v : c.present)
            (*present)[std::size_t(v)] = true;
    }
    const auto renumbering = ComponentNumbering::mapAndCompactComponents(*image, c.merge, present);
    EXPECT_EQ(values(*image), c.expected);
    EXPECT_EQ(numbersInUse(renumbering), c.inUse);
    EXPECT_EQ(renumbering.countInUse(), int(c.inUse.size()));
}

// New numbers follow the order of the old ones, not the order of the voxels. The lowest number
// becomes 0 even if 0 itself is absent ({2, 5} gives {0, 1}), and a merge target that doesn't
// occur sends its source to 0 without taking a place, so 5 becomes 1 in the last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapAndCompact,
    ::testing::Values(
        CompactCase{"gaps_close", {0, 3, 7, 3}, {}, {}, {0, 1, 2, 1}, {0, 1, 2}},
        CompactCase{
            "merged_number_joins_its_target", {0, 3, 7, 3}, {{3, 7}}, {}, {0, 1, 1, 1}, {0, 1}},
        CompactCase{"without_zero_the_first_becomes_zero", {2, 5}, {}, {}, {0, 1}, {0, 1}},
        CompactCase{"present_number_keeps_a_place", {0, 4}, {}, {0, 2, 4}, {0, 2}, {0, 2}},
        CompactCase{"absent_target_lands_on_zero", {0, 3, 5}, {{3, 9}}, {}, {0, 0, 1}, {0, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

// A 0 in newNumber is ambiguous: it stands for the number that became 0 and also for numbers that
// didn't occur, whether between the present ones (5) or above them (255).
TEST(MapAndCompact, AbsentNumbersMapToZero)
{
    auto image = row({0, 3, 7});
    const auto renumbering = ComponentNumbering::mapAndCompactComponents(*image, {}, std::nullopt);
    EXPECT_EQ(renumbering.newNumber[3], 1);
    EXPECT_EQ(renumbering.newNumber[7], 2);
    EXPECT_EQ(renumbering.newNumber[5], 0);
    EXPECT_EQ(renumbering.newNumber[255], 0);
}

TEST(MapAndCompact, LongRunsAndMixedWordsTakeTheSameNumbers)
{
    // Runs of 1 to 20 equal values, so that words of eight equal elements and mixed words
    // alternate at every offset.
    std::mt19937 random(3);
    const int numbers[] = {0, 3, 7, 9};
    std::vector<int> image;
    // The last run may carry the row a little past the limit, so the code below uses image.size()
    // and not the constant.
    while (image.size() < 3000000) {  // three blocks of work
        const int value = numbers[random() % 4];
        image.insert(image.end(), 1 + random() % 20, value);
    }
    const std::vector<int> newNumber = {0, 0, 0, 1, 0, 0, 0, 2, 0, 1};  // 9 merges into 3
    std::vector<int> expected;
    std::array<std::size_t, 256> firsts;
    // The element count stands for "does not occur". It is larger than any index, so std::min
    // replaces it at the first hit, and it is also what firstElements must return for the absent
    // values.
    firsts.fill(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        expected.push_back(newNumber[std::size_t(image[i])]);
        firsts[std::size_t(image[i])] = std::min(firsts[std::size_t(image[i])], i);
    }
    auto rowImage = row(image);
    // Both queries have to come before mapAndCompactComponents, which overwrites the old numbers
    // in rowImage.
    EXPECT_EQ(ComponentNumbering::firstElements(*rowImage, 3), firsts);
    const auto occurring = ComponentNumbering::occurringValues(*rowImage, 3);
    EXPECT_TRUE(occurring[0] && occurring[3] && occurring[7] && occurring[9]);
    // Together with the four flags above, a total of 4 rules out that a value is reported which
    // isn't in the row.
    EXPECT_EQ(std::count(occurring.begin(), occurring.end(), true), 4);
    ComponentNumbering::mapAndCompactComponents(*rowImage, {{9, 3}}, std::nullopt, 3);
    EXPECT_EQ(values(*rowImage), expected);
}

struct LockedCase
{
    const char *name;
    std::vector<int> labels;      // the analysed label values
    std::vector<int> components;  // the labelling's numbers
    // Includes the background's number 0, so components 0, 1 and 2 give 3. The call takes it as
    // input and writes the new count back.
    int count;
    std::vector<int> locked;
    std::vector<int> expected;
    int expectedCount;
    NumberMap expectedAssignments;  // component → label position
};

class ReassignLockedLabels : public ::testing::TestWithParam<LockedCase>
{
};

TEST_P(ReassignLockedLabels, GivesLockedLabelsTheTopNumbers)
{
    const LockedCase &c = GetParam();
    std::array<bool, 256> locked{};
    for (int v : c.locked)
        locked[std::size_t(v)] = true;
    // Label value v sits at position v + 10 of the label list.
    std::unordered_map<uint8_t, unsigned long> positions;
    // The offset keeps label values and positions apart, so returning the value 4 instead of its
    // position 14 would fail. Stopping at 245 makes 255 the last position.
    for (int v = 0; v < 246; ++v)
        positions[uint8_t(v)] = unsigned(v + 10);
    auto labels = row(c.labels);
    auto components = row(c.components);
    // A copy, because the call changes the count and the case is const.
    int count = c.count;
    const NumberMap assignments
        = ComponentNumbering::reassignLockedLabels(*labels, *components, count, locked, positions);
    EXPECT_EQ(values(*components), c.expected);
    EXPECT_EQ(count, c.expectedCount);
    EXPECT_EQ(assignments, c.expectedAssignments);
}

// Unlocked components close ranks first, then the locked labels that have voxels follow in
// ascending order of value. In the last case label 5 leaves component 1 empty, so 2 and 3 become 1
// and 2, label 5 gets 3, and its entry holds position 5 + 10 = 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReassignLockedLabels,
    ::testing::Values(
        LockedCase{"nothing_locked_changes_nothing", {0, 1, 2}, {0, 1, 2}, 3, {}, {0, 1, 2}, 3, {}},
        LockedCase{"nothing_locked_and_no_component", {0, 1}, {0, 0}, 0, {}, {0, 0}, 0, {}},
        // Label 4 touched the background during the labelling and shared its number 0.
        LockedCase{"locked_label_touching_background_gets_its_own",
                   {0, 4, 4, 1},
                   {0, 0, 0, 1},
                   2,
                   {4},
                   {0, 2, 2, 1},
                   3,
                   {{2, 14}}},
        LockedCase{"locked_labels_in_ascending_order",
                   {7, 0, 3, 1},
                   {0, 0, 0, 1},
                   2,
                   {3, 7},
                   {3, 0, 2, 1},
                   4,
                   {{2, 13}, {3, 17}}},
        LockedCase{"locked_label_without_voxels_gets_no_entry",
                   {0, 7, 1},
                   {0, 0, 1},
                   2,
                   {3, 7},
                   {0, 2, 1},
                   3,
                   {{2, 17}}},
        // Label 5 enclosed by label 1 formed component 1 of its own, which is left empty.
        LockedCase{"emptied_component_closes_its_gap",
                   {0, 1, 5, 1, 2},
                   {0, 2, 1, 2, 3},
                   4,
                   {5},
                   {0, 1, 3, 1, 2},
                   4,
                   {{3, 15}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReassignLockedLabels, TooManyComponentsMergeTheSmallestIntoTheBackground)
{
    // 251 components and 10 locked labels: 5 too many.
    std::vector<int> labels, components;
    for (int c = 0; c < 251; ++c) {
        // The unlocked labels are 0 or 100 to 199, clear of the locked values 20 to 29.
        labels.push_back(c < 10 ? 0 : 100 + c % 100);  // no locked voxel among them
        components.push_back(c);
    }
    std::array<bool, 256> locked{};
    for (int v = 20; v < 30; ++v) {
        locked[std::size_t(v)] = true;
        labels.push_back(v);
        components.push_back(0);
    }
    auto labelImage = row(labels);
    auto componentImage = row(components);
    int count = 251;
    // 251 + 10 = 261 numbers don't fit into the 256 a byte can hold, so five components must go.
    // Apart from the locked voxels each has one voxel, and in this tie the highest numbers, 246 to
    // 250, fall to the background. That frees 246 to 255 for the locked labels.
    const NumberMap assignments = ComponentNumbering::reassignLockedLabels(
        *labelImage, *componentImage, count, locked, {{uint8_t(25), 3ul}});
    EXPECT_EQ(count, 256);
    const std::vector<int> result = values(*componentImage);
    for (int c = 246; c < 251; ++c)
        EXPECT_EQ(result[std::size_t(c)], 0) << c;
    EXPECT_EQ(result[245], 245);
    // The locked voxels follow the 251 component voxels, so label v sits at index 251 + v - 20.
    for (int v = 20; v < 30; ++v)
        EXPECT_EQ(result[std::size_t(251 + v - 20)], 246 + v - 20) << v;
    EXPECT_EQ(assignments.size(), 10u);
    EXPECT_EQ(assignments.at(251), 3);  // label 25; the others lack a position and get 0
    EXPECT_EQ(assignments.at(246), 0);
}

TEST(ReassignLockedLabels, LongRunsAndMixedWordsTakeTheSameNumbers)
{
    // Runs of background, label 1 (components 1 and 2 by turns) and locked label 4, which the
    // labelling put into the background's component 0.
    std::mt19937 random(5);
    std::vector<int> labels, components, expected;
    int next = 1;
    while (labels.size() < 3000000) {
        // One draw in three gives the locked label 4; the rest split evenly between 0 and 1, so
        // the three labels are equally likely.
        const int label = int(random() % 3) == 2 ? 4 : int(random() % 2);
        // 3 - next flips between 1 and 2; the first run of label 1 gets component 2.
        const int component = label == 1 ? (next = 3 - next) : 0;
        const std::size_t length = 1 + random() % 20;
        labels.insert(labels.end(), length, label);
        components.insert(components.end(), length, component);
        // Components 0, 1 and 2 stay in use, so the locked label takes 3, the next free number.
        expected.insert(expected.end(), length, label == 4 ? 3 : component);
    }
    std::array<bool, 256> locked{};
    locked[4] = true;
    auto labelImage = row(labels);
    auto componentImage = row(components);
    int count = 3;
    const NumberMap assignments = ComponentNumbering::reassignLockedLabels(
        *labelImage, *componentImage, count, locked, {{4, 2ul}}, false, 3);
    EXPECT_EQ(values(*componentImage), expected);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(assignments, (NumberMap{{3, 2}}));
}

// 240 components and three locked labels need 243 numbers, which fit, so nothing merges and the
// locked labels start at 240.
TEST(ReassignLockedLabels, FewerComponentsKeepAll)
{
    std::vector<int> labels(240, 9), components;
    for (int c = 0; c < 240; ++c)
        components.push_back(c);
    for (int v : {1, 2, 3}) {
        labels.push_back(v);
        components.push_back(0);
    }
    std::array<bool, 256> locked{};
    locked[1] = locked[2] = locked[3] = true;
    auto labelImage = row(labels);
    auto componentImage = row(components);
    int count = 240;
    const NumberMap assignments = ComponentNumbering::reassignLockedLabels(
        *labelImage, *componentImage, count, locked, {{1, 4ul}, {2, 5ul}, {3, 6ul}});
    EXPECT_EQ(count, 243);
    EXPECT_EQ(assignments, (NumberMap{{240, 4}, {241, 5}, {242, 6}}));
    EXPECT_EQ(values(*componentImage).back(), 242);
}

// With 0 locked as well, no voxel stays in component 0. Its number is free again, and the labels
// 0, 5 and 9 take 0, 1 and 2. Label 0 therefore gets an entry too, although no positions are
// passed.
TEST(ReassignLockedLabels, AllValuesLockedNumberTheVoxelsByTheirLabels)
{
    std::array<bool, 256> locked;
    locked.fill(true);
    auto labels = row({0, 5, 9, 5});
    auto components = row({0, 0, 0, 0});
    int count = 1;
    const NumberMap assignments
        = ComponentNumbering::reassignLockedLabels(*labels, *components, count, locked, {});
    EXPECT_EQ(values(*components), (std::vector<int>{0, 1, 2, 1}));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(assignments.size(), 3u);
}

// The final true reserves 0 although no voxel has it. Components 1 and 2 then keep their numbers
// and the locked label takes 3 again, with 0 still counted in the 4.
TEST(ReassignLockedLabels, KeepZeroHoldsTheBackgroundNumberWithoutVoxels)
{
    // No background voxel: the components were numbered from 1.
    std::array<bool, 256> locked{};
    locked[4] = true;
    auto labels = row({1, 1, 4, 2});
    auto components = row({1, 1, 3, 2});
    int count = 4;
    const NumberMap assignments = ComponentNumbering::reassignLockedLabels(
        *labels, *components, count, locked, {{4, 7ul}}, true);
    EXPECT_EQ(values(*components), (std::vector<int>{1, 1, 3, 2}));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(assignments, (NumberMap{{3, 7}}));
}

}  // namespace
}  // namespace Quarvex
