#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace Quarvex {
namespace {

template <class T>
std::unique_ptr<SharedImageSet> makeSet(int w, int h, int s, const std::vector<T> &values,
                                        const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity())
{
    auto mem = TypedImage<T>::zeros(ImageDescriptor(pixelTypeOf<T>(), w, h, s));
    std::copy(values.begin(), values.end(), mem->pointer());
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem), matrix));
}

TEST(ImageResamplingAlgorithm, LinearTargetSpacingInterpolatesAndKeepsExtent)
{
    auto ramp = makeSet<float>(4, 1, 1, {0, 10, 20, 30});
    ImageResamplingAlgorithm algorithm(ramp.get());
    algorithm.setTargetSpacing(Eigen::Vector3d(0.5, 1, 1));
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    auto out = algorithm.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    const MemImage &mem = *out->mem(0);
    ASSERT_EQ(mem.descriptor().width, 8);
    // Output voxel j sits at input index 0.5·j − 0.25; the edge voxels extend half a voxel.
    const double expected[8] = {0, 2.5, 7.5, 12.5, 17.5, 22.5, 27.5, 30};
    for (int j = 0; j < 8; ++j)
        EXPECT_FLOAT_EQ(mem.valueAt(j, 0, 0), expected[j]) << j;
    EXPECT_EQ(ramp->get(0)->descriptor().width, 4);  // input untouched
}

TEST(ImageResamplingAlgorithm, LabelMapsTakeTheReferenceGridWithNearestValues)
{
    // 2×2 labels, 2 mm voxels, onto a 4×4 reference of 1 mm voxels shifted by one voxel in x.
    auto labels = makeSet<uint8_t>(2, 2, 1, {1, 2, 3, 4});
    labels->setModality(Modality::Label);
    labels->get(0)->setSpacing(Eigen::Vector3d(2, 2, 1), true);
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    shifted(0, 3) = -1.0;  // world → image: reference centre at world x = +1 mm
    auto reference = makeSet<uint8_t>(4, 4, 1, std::vector<uint8_t>(16, 0), shifted);

    ImageResamplingAlgorithm algorithm(labels.get(), reference.get());
    algorithm.setCreateNew(false);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);
    EXPECT_EQ(algorithm.takeOutput().size(), 0);
    const SharedImage &frame = *labels->get(0);
    ASSERT_EQ(frame.descriptor().width, 4);
    EXPECT_TRUE(frame.matrix().isApprox(shifted));
    // Each output voxel holds the label found at its world position, or 0 outside.
    const uint8_t expected[4][4] = {{1, 2, 2, 0}, {1, 2, 2, 0}, {3, 4, 4, 0}, {3, 4, 4, 0}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(frame.mem()->valueAt(x, y, 0), expected[y][x]) << x << "," << y;
}

}  // namespace
}  // namespace Quarvex
