/*
 * Checks cropping and pixel type conversion on small images whose values are known in advance.
 * volume() gives voxels values that encode their own index, so a cropped voxel can be traced to
 * its source by value as well as by world position. The successful crop is taken out as a new
 * image, while the conversion overwrites its input set and is read back from there. The status is
 * checked after each compute(), before any result is used.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace Quarvex {
namespace {

/// 4×3×5 int16 volume, voxel (x, y, z) = x + 10·y + 100·z, rotated and shifted in the world.
std::unique_ptr<SharedImageSet> volume()
{
    ImageDescriptor d(PixelType::Int16, 4, 3, 5);
    d.setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0), true);
    auto mem = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                mem->at(x, y, z) = int16_t(x + 10 * y + 100 * z);
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).matrix();
    imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(3, -2, 7);
    // SharedImage takes the world-to-image matrix, so the image-to-world pose built above is
    // inverted here.
    return std::make_unique<SharedImageSet>(
        std::make_shared<SharedImage>(std::move(mem), imageToWorld.inverse()));
}

TEST(BasicImageProcessing, CropByMarginsKeepsWorldPositions)
{
    auto input = volume();
    BasicImageProcessing crop(input.get());
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCropParams(Eigen::Vector3i(1, 0, 2), Eigen::Vector3i(0, 1, 0));
    crop.compute();
    ASSERT_EQ(crop.status(), Algorithm::Success);
    auto out = crop.takeOutput().extractFirstImage();
    ASSERT_TRUE(out);
    const SharedImage &frame = *out->get(0);
    EXPECT_EQ(frame.descriptor().width, 3);
    EXPECT_EQ(frame.descriptor().height, 2);
    EXPECT_EQ(frame.descriptor().slices, 3);
    // The first and last voxels of the 3×2×3 result pin down the crop: (2, 1, 2) comes from (3, 1,
    // 4), which holds 3 + 10 + 400 = 413.
    for (const Eigen::Vector3i &p : {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(2, 1, 2)}) {
        const Eigen::Vector3i source = p + Eigen::Vector3i(1, 0, 2);
        EXPECT_EQ(frame.mem()->valueAt(p.x(), p.y(), p.z()),
                  input->mem(0)->valueAt(source.x(), source.y(), source.z()));
        EXPECT_TRUE(frame.pixelToWorld(p.cast<double>())
                        .isApprox(input->get(0)->pixelToWorld(source.cast<double>())));
    }
}

TEST(BasicImageProcessing, MarginsThatLeaveNothingFail)
{
    auto input = volume();
    BasicImageProcessing crop(input.get());
    // Margins of 2 on both sides use up the width of 4, so no column is left.
    crop.setCropParams(Eigen::Vector3i(2, 0, 0), Eigen::Vector3i(2, 0, 0));
    crop.compute();
    EXPECT_EQ(crop.status(), Algorithm::Error);
    // A negative margin is refused; it does not pad the image.
    crop.setCropParams(Eigen::Vector3i(-1, 0, 0), Eigen::Vector3i(0, 0, 0));
    crop.compute();
    EXPECT_EQ(crop.status(), Algorithm::Error);
}

TEST(BasicImageProcessing, ConversionToUInt8ClampsInPlace)
{
    auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 4, 1));
    const int16_t values[4] = {-5, 0, 100, 300};
    std::copy(values, values + 4, mem->pointer());
    SharedImageSet set(std::move(mem));
    BasicImageProcessing convert(&set);
    convert.setCreateNew(false);
    convert.setTypeConversion(true, BasicImageProcessing::UInt8Target);
    convert.compute();
    ASSERT_EQ(convert.status(), Algorithm::Success);
    ASSERT_EQ(set.get(0)->descriptor().pixelType, PixelType::UInt8);
    // Values are clamped, not rescaled: -5 becomes 0, 300 becomes 255 and 100 stays as it is.
    const int expected[4] = {0, 0, 100, 255};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(set.mem(0)->valueAt(x, 0, 0), expected[x]);
}

}  // namespace
}  // namespace Quarvex
