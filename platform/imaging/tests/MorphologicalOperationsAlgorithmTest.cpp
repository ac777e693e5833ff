#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <gtest/gtest.h>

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

TEST(MorphologicalOperationsAlgorithm, NewSetLeavesInputAndRejectsBadSize)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 5, 5, 1));
    mem->at(2, 2, 0) = 9;
    SharedImageSet set(std::move(mem));
    MorphologicalOperationsAlgorithm algorithm(&set);
    algorithm.setOpSize(1);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    auto out = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->mem(0)->valueAt(2, 1, 0), 9);  // grey values dilate, 2D uses a disc
    EXPECT_EQ(set.mem(0)->valueAt(2, 1, 0), 0);

    algorithm.setOpSize(6);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
}

}  // namespace
}  // namespace Quarvex
