/*
 * Checks how connected components of 8-bit images are numbered. Voxels are joined through faces
 * when their values fall in the same class, and components are ranked by size, with ties settled
 * by their union-find root. Small pictures drawn as digits are compared with results written by
 * hand, larger random volumes with a plain sequential reference. Most inputs run with several
 * thread counts, because the numbers must not depend on how the work is divided.
 */
#include "tools/labelmap/ComponentLabelling.h"

#include "support/ComponentBlobs.h"

#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

using Slices = std::vector<std::vector<std::string>>;  // slices of rows of digits

// The size is taken from the first slice and its first row, so the input must not be empty and the
// rows must all be equally long. Characters '0' to '9' become the values 0 to 9.
std::unique_ptr<TypedImage<uint8_t>> image(const Slices &slices)
{
    const int d = int(slices.size()), h = int(slices[0].size()), w = int(slices[0][0].size());
    auto result = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, d));
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                result->at(x, y, z) = uint8_t(slices[z][y][x] - '0');
    return result;
}

// The reverse of image(). It suits small results: a number above 9 turns into the character that
// follows '9' and is no longer a digit.
Slices slicesOf(const TypedImage<uint8_t> &image)
{
    const ImageDescriptor &d = image.descriptor();
    Slices slices(std::size_t(d.slices), std::vector<std::string>(std::size_t(d.height)));
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                slices[z][y] += char('0' + image.at(x, y, z));
    return slices;
}

struct Labelled
{
    int count = 0;
    std::unique_ptr<TypedImage<uint8_t>> numbers;
};

Labelled label(const TypedImage<uint8_t> &input, int minimumSize, int maximumCount, int threads,
               const ComponentLabelling::Classes &classes = ComponentLabelling::distinctValues(),
               uint8_t firstNumber = 0)
{
    Labelled result;
    // The output must have the input's size, as the labelling throws std::invalid_argument on a
    // mismatch.
    result.numbers = TypedImage<uint8_t>::zeros(input.descriptor());
    result.count = ComponentLabelling::label(input, *result.numbers, classes, minimumSize,
                                             maximumCount, threads, firstNumber);
    return result;
}

// The labelling as a plain sequential union-find over voxels, the rule the numbering follows:
// unite each voxel with its connected forward neighbours, larger set's root wins, the visited
// voxel's root on equal sizes; rank by size, then by root.
Labelled referenceLabel(const TypedImage<uint8_t> &input,
                        const ComponentLabelling::Classes &classes, int minimumSize,
                        int maximumCount)
{
    const ImageDescriptor &d = input.descriptor();
    const std::size_t w = std::size_t(d.width), h = std::size_t(d.height),
                      s = std::size_t(d.slices);
    const std::size_t n = w * h * s;
    const uint8_t *in = input.pointer();
    std::vector<uint32_t> parent(n), size(n, 1);
    for (std::size_t i = 0; i < n; ++i)
        parent[i] = uint32_t(i);
    // Follows parents up to the root and points each visited voxel at its grandparent on the way.
    // This shortens later searches but never changes which voxel is the root.
    auto find = [&](uint32_t a) {
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    };
    auto unite = [&](uint32_t i, uint32_t j) {
        const uint32_t rj = find(j), ri = find(i);
        if (ri == rj)
            return;
        // Strictly larger, so on equal sizes the visited voxel's root stays: joining single voxels
        // 0 and 1 gives root 0. Using >= here would change roots, and with them the order of
        // equally large components.
        if (size[rj] > size[ri]) {
            parent[ri] = rj;
            size[rj] += size[ri];
        } else {
            parent[rj] = ri;
            size[ri] += size[rj];
        }
    };
    // i runs along x first, then y, then z, so the neighbours are at i + 1, i + w and i + w * h.
    // The order of visits is part of the rule, because it decides the roots when sizes are equal.
    for (std::size_t z = 0, i = 0; z < s; ++z)
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x, ++i) {
                // Classes are compared instead of raw values, so different values mapped to one
                // class grow together into one component.
                const uint8_t c = classes[in[i]];
                if (x + 1 < w && classes[in[i + 1]] == c)
                    unite(uint32_t(i), uint32_t(i + 1));
                if (y + 1 < h && classes[in[i + w]] == c)
                    unite(uint32_t(i), uint32_t(i + w));
                if (z + 1 < s && classes[in[i + w * h]] == c)
                    unite(uint32_t(i), uint32_t(i + w * h));
            }
    // Sizes are stored negated, so a plain ascending sort puts the largest first and, among
    // equals, the smallest root. The row 1101001 gives (-2,0), (-2,4), (-1,2), (-1,3), (-1,6).
    std::vector<std::pair<int64_t, uint32_t>> ranked;
    for (uint32_t i = 0; i < n; ++i)
        if (find(i) == i && size[i] >= uint32_t(minimumSize))
            ranked.emplace_back(-int64_t(size[i]), i);
    std::sort(ranked.begin(), ranked.end());
    // A negative maximum means no limit, so the components that pass the minimum size are kept up
    // to the cap below.
    std::size_t kept
        = maximumCount < 0 ? ranked.size() : std::min(ranked.size(), std::size_t(maximumCount));
    // The numbers are stored in 8 bits, which leaves room for 0 to 255.
    kept = std::min<std::size_t>(kept, 256);
    std::map<uint32_t, uint8_t> number;
    for (std::size_t j = 0; j < kept; ++j)
        number[ranked[j].second] = uint8_t(j);
    Labelled result;
    result.count = int(kept);
    result.numbers = TypedImage<uint8_t>::zeros(d);
    for (uint32_t i = 0; i < n; ++i) {
        const auto it = number.find(find(i));
        // Voxels of a dropped component get 0, the same number as the largest component, so the
        // two look alike in the result.
        result.numbers->pointer()[i] = it == number.end() ? 0 : it->second;
    }
    return result;
}

bool sameNumbers(const TypedImage<uint8_t> &a, const TypedImage<uint8_t> &b)
{
    // The counts are compared first, so memcmp never reads past the shorter image. One element is
    // one byte here, so the element count is also the byte count.
    return a.elements() == b.elements() && std::memcmp(a.pointer(), b.pointer(), a.elements()) == 0;
}

struct LabelCase
{
    const char *name;
    Slices input;
    int minimumSize;
    int maximumCount;
    Slices expected;
    int expectedCount;
    // Values listed here are treated as background and join with the zeros next to them.
    std::vector<uint8_t> locked = {};
    // The number given to the largest component. Starting at 1 leaves 0 for dropped voxels alone.
    uint8_t firstNumber = 0;
};

class ComponentLabellingCases : public ::testing::TestWithParam<LabelCase>
{
};

TEST_P(ComponentLabellingCases, NumbersComponentsBySizeThenRoot)
{
    const LabelCase &c = GetParam();
    std::array<bool, 256> locked{};
    for (uint8_t v : c.locked)
        locked[v] = true;
    const auto input = image(c.input);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        // With no locked values each value keeps a class of its own, so cases with and without
        // locks can share this call.
        const Labelled result
            = label(*input, c.minimumSize, c.maximumCount, threads,
                    ComponentLabelling::lockedAsBackground(locked), c.firstNumber);
        EXPECT_EQ(result.count, c.expectedCount);
        EXPECT_EQ(slicesOf(*result.numbers), c.expected);
    }
}

// In 1101001 the pairs start at voxels 0 and 4 and single voxels lie at 2, 3 and 6, which ranks
// them 0 to 4 in that order. A maximum of 3 keeps the two pairs and voxel 2, giving 0020110. With
// a minimum of 2 and numbering from 1, only the pairs remain, as 1100220. In 03302 the locked 3s
// join the zeros to four voxels numbered 0, and the 2 becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentLabellingCases,
    ::testing::Values(
        // The two regions of 1 and the two of 0 touch only at a corner: four components.
        LabelCase{
            "diagonal_contact_in_a_slice_gives_two", {{"110", "001"}}, 1, 251, {{"002", "113"}}, 4},
        // The 1s at (0,0,0) and (0,1,1) share an edge, no face.
        LabelCase{"edge_contact_in_a_volume_gives_two",
                  {{"10", "00"}, {"00", "10"}},
                  1,
                  251,
                  {{"10", "00"}, {"00", "20"}},
                  3},
        LabelCase{"closed_ring_separates_inner_and_outer_background",
                  {{"00000", "01110", "01010", "01110", "00000"}},
                  1,
                  251,
                  {{"00000", "01110", "01210", "01110", "00000"}},
                  3},
        // The 1s (9 voxels, first voxel 0) reach their root at voxel 2: the run 2..4 grows to 6
        // voxels before the two halves meet. The column of 2s (9 voxels) has its root at its
        // first voxel 1, so it comes first although the 1s start earlier.
        LabelCase{"equal_sizes_ranked_by_union_root",
                  {{"12111", "11111"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"},
                   {"02000", "00000"}},
                  1,
                  251,
                  {{"21222", "22222"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"},
                   {"01000", "00000"}},
                  3},
        LabelCase{"minimum_size_drops_smaller_components", {{"1101001"}}, 2, 251, {{"0000110"}}, 2},
        LabelCase{"keeps_the_largest_k", {{"1101001"}}, 1, 3, {{"0020110"}}, 3},
        LabelCase{"maximum_one_keeps_only_the_largest", {{"1101001"}}, 1, 1, {{"0000000"}}, 1},
        LabelCase{"one_voxel_is_component_zero", {{"5"}}, 1, 251, {{"0"}}, 1},
        LabelCase{"numbers_from_one_leave_zero_to_the_dropped",
                  {{"1101001"}},
                  2,
                  251,
                  {{"1100220"}},
                  2,
                  {},
                  1},
        LabelCase{"locked_values_join_the_background", {{"03302"}}, 1, 251, {{"00001"}}, 2, {3}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ComponentLabelling, ClosedShellSeparatesInnerAndOuterBackgroundInAVolume)
{
    // A hollow 3×3×3 cube of 1s inside a 5×5×5 volume: the voxel at its centre is background
    // that cannot reach the outside through any face.
    auto input = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 5, 5, 5));
    for (int z = 1; z <= 3; ++z)
        for (int y = 1; y <= 3; ++y)
            for (int x = 1; x <= 3; ++x)
                input->at(x, y, z) = 1;
    // Clearing the centre of the filled 27 voxels leaves a shell of 26, and 125 - 27 = 98 remain
    // outside. The three sizes differ, so no tie is involved.
    input->at(2, 2, 2) = 0;
    const Labelled result = label(*input, 1, 251, 1);
    EXPECT_EQ(result.count, 3);
    EXPECT_EQ(result.numbers->at(0, 0, 0), 0);  // outer background, 98 voxels
    EXPECT_EQ(result.numbers->at(1, 1, 1), 1);  // the shell, 26 voxels
    EXPECT_EQ(result.numbers->at(2, 2, 2), 2);  // the enclosed voxel
}

// Volumes of scattered small components, whose many equal sizes make the root decide the
// numbering, against the plain sequential union-find, for several thread counts and limits.
TEST(ComponentLabelling, MatchesSequentialUnionFindForAnyThreadCount)
{
    struct Volume
    {
        const char *what;
        int w, h, d;
        // Counts 0 as well: with 3, foreground voxels are 1 or 2; with 2, they are all 1.
        int values;
        double foreground;
    };
    const Volume volumes[] = {{"sparse_speckles_in_a_volume", 64, 64, 40, 2, 0.2},
                              {"dense_three_labels_in_a_volume", 64, 64, 40, 3, 0.6},
                              {"speckles_in_a_slice", 512, 512, 1, 3, 0.3}};
    const std::pair<int, int> limits[] = {{1, 251}, {3, 20}, {1, -1}};
    std::array<bool, 256> locked{};
    // Only the volumes with three values contain a 2. There it merges with the background and
    // changes the components; in the other volume both class tables lead to the same result.
    locked[2] = true;
    for (const Volume &v : volumes) {
        SCOPED_TRACE(v.what);
        // A fixed seed for each volume makes runs repeatable. The exact voxels may still differ
        // between standard libraries, which does no harm because the expected result is computed
        // from the same input.
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto input = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, v.w, v.h, v.d));
        for (std::size_t i = 0; i < input->elements(); ++i)
            if (unit(random) < v.foreground)
                input->pointer()[i] = uint8_t(1 + random() % uint32_t(v.values - 1));
        for (const auto &classes : {ComponentLabelling::distinctValues(),
                                    ComponentLabelling::lockedAsBackground(locked)}) {
            for (const auto &[minimumSize, maximumCount] : limits) {
                SCOPED_TRACE(testing::Message()
                             << "minimum " << minimumSize << ", maximum " << maximumCount);
                // Computed once for each class table and limit, outside the thread loop, since the
                // reference does not depend on threads.
                const Labelled expected
                    = referenceLabel(*input, classes, minimumSize, maximumCount);
                for (int threads : {1, 2, 8}) {
                    SCOPED_TRACE(threads);
                    const Labelled result
                        = label(*input, minimumSize, maximumCount, threads, classes);
                    EXPECT_EQ(result.count, expected.count);
                    EXPECT_TRUE(sameNumbers(*result.numbers, *expected.numbers));
                }
            }
        }
    }
}

TEST(ComponentLabelling, SameNumberingForOneTwoAndEightThreadsOnAFullSizeMap)
{
    const auto input = Testing::makeComponentBlobs();
    const Labelled one = label(*input, 1, 251, 1);
    // The count reaches the limit of 251, so the map has at least that many components and the
    // thread comparison covers a full set of numbers.
    EXPECT_EQ(one.count, 251);
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const Labelled many = label(*input, 1, 251, threads);
        EXPECT_EQ(many.count, one.count);
        EXPECT_TRUE(sameNumbers(*many.numbers, *one.numbers));
    }
}

TEST(ComponentLabelling, RefusesWhatItCannotLabel)
{
    ImageDescriptor largest(PixelType::UInt8, 2, 1073741823, 1);  // 2^31 - 2 voxels
    EXPECT_TRUE(ComponentLabelling::fits(largest));
    ImageDescriptor tooLarge(PixelType::UInt8, 1, 2147483647, 1);  // 2^31 - 1 voxels
    EXPECT_FALSE(ComponentLabelling::fits(tooLarge));
    // 2^20 * 2^11 = 2^31 voxels, one more than a 32-bit int can hold, so the product must not be
    // formed in that type. These descriptors carry sizes only; no pixels are allocated for them.
    EXPECT_FALSE(ComponentLabelling::fits(ImageDescriptor(PixelType::UInt8, 1024, 1024, 2048)));

    const auto input = image({{"12", "21"}});
    // Three rows against the input's two, so the output does not match.
    auto otherSize = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 3, 1));
    EXPECT_THROW(
        ComponentLabelling::label(*input, *otherSize, ComponentLabelling::distinctValues(), 1, 251),
        std::invalid_argument);
    auto twoChannels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2, 1, 2));
    // Width, height and slices agree with the input, which leaves its second channel as the reason
    // for the exception.
    auto output = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2, 1));
    EXPECT_THROW(ComponentLabelling::label(*twoChannels, *output,
                                           ComponentLabelling::distinctValues(), 1, 251),
                 std::invalid_argument);
}

}  // namespace
}  // namespace Quarvex
