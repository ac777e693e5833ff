/*
 * Checks the conversion of 8-bit images to QImage for one, three and four channels, and that
 * unsupported images give a null QImage.
 */
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/QtImageIO.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

TEST(QtImageIO, CopiesEightBitImagesRowByRow)
{
    // 3×2 RGB: rows are padded in a QImage, so an odd width shows a wrong stride.
    auto rgb = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 3, 2, 1, 3));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                rgb->at(x, y, 0, c) = uint8_t(10 * (x + 3 * y) + c);
    const QImage image = QtImageIO::convertMemToQt(*rgb);
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.pixel(2, 1), qRgb(50, 51, 52));

    auto grey = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 3, 1));
    grey->at(2, 0, 0) = 77;
    EXPECT_EQ(qGray(QtImageIO::convertMemToQt(*grey).pixel(2, 0)), 77);

    auto rgba = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1, 1, 1, 4));
    rgba->at(0, 0, 0, 3) = 128;
    EXPECT_EQ(qAlpha(QtImageIO::convertMemToQt(*rgba).pixel(0, 0)), 128);

    // One case for each reason to refuse: a pixel type other than 8-bit, more than one slice, and
    // two channels.
    for (const ImageDescriptor &d :
         {ImageDescriptor(PixelType::Float, 2, 2), ImageDescriptor(PixelType::UInt8, 2, 2, 2),
          ImageDescriptor(PixelType::UInt8, 2, 2, 1, 2)})
        EXPECT_TRUE(QtImageIO::convertMemToQt(*MemImage::create(d)).isNull());
}

}  // namespace
}  // namespace Quarvex
