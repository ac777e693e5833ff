/*
 * Checks dilation, erosion, opening and closing with a ball-shaped neighbourhood in two ways. A
 * table of tiny volumes compares voxel counts that can be worked out by hand, and a brute-force
 * pass compares results voxel by voxel over several shapes, pixel types and sizes. Both run the
 * algorithm in place and read the input set afterwards. The last test covers the separate output
 * set and a size that is refused.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Quarvex {
namespace {

struct MorphologyCase
{
    const char *name;
    std::vector<Eigen::Vector3i> set;  // voxels holding 1 in a 7×7×7 zero volume
    MorphologicalOperationsAlgorithm::OperationMode mode;
    int size;
    int expectedCount;
};

class Morphology : public ::testing::TestWithParam<MorphologyCase>
{
};

TEST_P(Morphology, CountsMatchTheBall)
{
    const MorphologyCase &c = GetParam();
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 7, 7, 7));
    for (const auto &v : c.set)
        mem->at(v.x(), v.y(), v.z()) = 1;
    SharedImageSet set(std::move(mem));
    MorphologicalOperationsAlgorithm algorithm(&set);
    algorithm.setOpMode(c.mode);
    algorithm.setOpSize(c.size);
    algorithm.setInPlace(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    int count = 0;
    const auto *p = set.get(0)->mem()->as<uint8_t>()->pointer();
    // The volume has 7 · 7 · 7 = 343 voxels holding 0 or 1, so their sum is the count.
    for (size_t i = 0; i < 343; ++i)
        count += p[i];
    EXPECT_EQ(count, c.expectedCount);
}

using Mode = MorphologicalOperationsAlgorithm::OperationMode;

/// The 3×3×3 block around the centre without its middle voxel.
std::vector<Eigen::Vector3i> hollowCube()
{
    std::vector<Eigen::Vector3i> voxels;
    for (int z = 2; z <= 4; ++z)
        for (int y = 2; y <= 4; ++y)
            for (int x = 2; x <= 4; ++x)
                if (x != 3 || y != 3 || z != 3)
                    voxels.emplace_back(x, y, z);
    return voxels;
}
// The ball holds the offsets with x² + y² + z² <= r². Radius 1 gives the centre and 6 neighbours,
// 7 in all; radius 2 gives 1 + 6 + 12 + 8 + 6 = 33. In a corner only 3 of the 6 neighbours exist,
// hence 4. Closing fills the hole by dilation, and the erosion after it brings the outside back to
// 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, Morphology,
    ::testing::Values(
        MorphologyCase{"dilate_radius1_is_six_neighbours", {{3, 3, 3}}, Mode::Dilation, 1, 7},
        MorphologyCase{"dilate_radius2_ball", {{3, 3, 3}}, Mode::Dilation, 2, 33},
        MorphologyCase{"dilate_in_corner_stays_inside", {{0, 0, 0}}, Mode::Dilation, 1, 4},
        MorphologyCase{"opening_removes_single_voxel", {{3, 3, 3}}, Mode::Opening, 1, 0},
        MorphologyCase{"closing_fills_hole_in_cube", hollowCube(), Mode::Closing, 1, 27},
        MorphologyCase{"erosion_of_single_voxel_empties", {{3, 3, 3}}, Mode::Erosion, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

/// Straightforward extreme over every ball voxel inside the image, one pass.
template <class T>
std::vector<T> bruteForcePass(const std::vector<T> &in, const ImageDescriptor &d, int radius,
                              bool dilate)
{
    // With a single slice the ball becomes a disc. The bounds check below would skip other slices
    // anyway.
    const int rz = d.slices == 1 ? 0 : radius;
    std::vector<T> out(in.size());
    // Channels are interleaved and vary fastest: at width 8 with 2 channels, (1, 2, 0) in channel
    // 1 is voxel 1 + 8 · 2 = 17 and element 1 + 2 · 17 = 35.
    const auto at = [&](int x, int y, int z, int c) {
        const size_t voxel
            = size_t(x) + size_t(d.width) * (size_t(y) + size_t(d.height) * size_t(z));
        return size_t(c) + size_t(d.channels) * voxel;
    };
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                for (int c = 0; c < d.channels; ++c) {
                    // The centre is part of every ball, so its own value is a valid start for both
                    // extremes.
                    T best = in[at(x, y, z, c)];
                    for (int oz = -rz; oz <= rz; ++oz)
                        for (int oy = -radius; oy <= radius; ++oy)
                            for (int ox = -radius; ox <= radius; ++ox) {
                                const int nx = x + ox, ny = y + oy, nz = z + oz;
                                // Positions outside the image are skipped and do not count as 0,
                                // so erosion does not eat in from the border.
                                if (ox * ox + oy * oy + oz * oz > radius * radius || nx < 0
                                    || ny < 0 || nz < 0 || nx >= d.width || ny >= d.height
                                    || nz >= d.slices)
                                    continue;
                                const T v = in[at(nx, ny, nz, c)];
                                best = dilate ? std::max(best, v) : std::min(best, v);
                            }
                    // Results go into a separate buffer; writing into the input would let later
                    // voxels see values already changed.
                    out[at(x, y, z, c)] = best;
                }
    return out;
}

template <class T> void expectMatchesBruteForce(const ImageDescriptor &shape)
{
    std::mt19937 rng(11);
    // For uint8 the negative draws wrap around, -40 to 216, while the signed and float types keep
    // them as negative values.
    std::uniform_int_distribution<int> value(-40, 200);
    auto mem = TypedImage<T>::zeros(shape);
    const ImageDescriptor &d = mem->descriptor();
    std::vector<T> input(mem->elements());
    for (T &v : input)
        v = T(value(rng));
    for (int size = 1; size <= 5; ++size) {
        for (Mode mode : {Mode::Dilation, Mode::Erosion, Mode::Opening, Mode::Closing}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " mode " << int(mode));
            // Each run works in place, so it needs a fresh copy of the input.
            auto image = TypedImage<T>::zeros(shape);
            std::copy(input.begin(), input.end(), image->pointer());
            SharedImageSet set(std::move(image));
            MorphologicalOperationsAlgorithm algorithm(&set);
            algorithm.setOpMode(mode);
            algorithm.setOpSize(size);
            algorithm.setInPlace(true);
            algorithm.compute();
            ASSERT_EQ(algorithm.status(), Algorithm::Success);

            std::vector<T> expected = input;
            // Closing starts with dilation and opening with erosion; the second pass is then the
            // opposite of the first, with the same radius.
            const bool first = mode == Mode::Dilation || mode == Mode::Closing;
            expected = bruteForcePass(expected, d, size, first);
            if (mode == Mode::Opening || mode == Mode::Closing)
                expected = bruteForcePass(expected, d, size, !first);
            const T *result = set.get(0)->mem()->as<T>()->pointer();
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), result));
        }
    }
}

// Odd shapes, several channels and volumes thinner than the ball reach every border case.
TEST(MorphologicalOperationsAlgorithm, MatchesTheBallVoxelByVoxel)
{
    expectMatchesBruteForce<uint8_t>(ImageDescriptor(PixelType::UInt8, 13, 9, 11));
    expectMatchesBruteForce<int16_t>(ImageDescriptor(PixelType::Int16, 8, 12, 3, 2));
    expectMatchesBruteForce<float>(ImageDescriptor(PixelType::Float, 17, 6, 1, 3));
    // At width 1 every x neighbour lies outside, even for the smallest ball.
    expectMatchesBruteForce<uint8_t>(ImageDescriptor(PixelType::UInt8, 1, 4, 7));
}

TEST(MorphologicalOperationsAlgorithm, NewSetLeavesInputAndRejectsBadSize)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 5, 5, 1));
    mem->at(2, 2, 0) = 9;
    SharedImageSet set(std::move(mem));
    MorphologicalOperationsAlgorithm algorithm(&set);
    algorithm.setOpSize(1);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    // In-place mode was not requested, so the result arrives as a new set and the input keeps its
    // 0 beside the 9.
    auto out = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mem(0)->valueAt(2, 1, 0), 9);  // grey values dilate, 2D uses a disc
    EXPECT_EQ(set.mem(0)->valueAt(2, 1, 0), 0);

    // Size 5, the largest in the comparison above, is accepted, while 6 is refused. The same
    // object is used again, so the status must replace the earlier success.
    algorithm.setOpSize(6);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
}

}  // namespace
}  // namespace Quarvex
