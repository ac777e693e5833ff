/*
 * Renders thumbnails of small image sets and reads their size, format and pixels back. The longer
 * side in millimetres gets the requested size, the picture comes from the middle frame and middle
 * slice whatever the focus, and a label's value is its grey level. To tell which frame or slice
 * was drawn, the tests concerned give each candidate different pixels. The input set must come out
 * unchanged, its focus and visibility included.
 */
#include "io/Thumbnail.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

/// A frame of w×h×slices pixels of the given spacing, every value `value`.
std::shared_ptr<SharedImage> frame(int w, int h, Eigen::Vector3d spacing, uint8_t value,
                                   int slices = 1, int channels = 1)
{
    auto mem
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, slices, channels));
    mem->fill(value);
    auto image = std::make_shared<SharedImage>(std::move(mem));
    image->setSpacing(spacing, true);
    return image;
}

struct SizeCase
{
    const char *name;
    int width, height;
    Eigen::Vector3d spacing;
    // Pixels wanted for the longer side.
    int size;
    QSize expected;
};

class ThumbnailSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ThumbnailSize, LongerPhysicalSideGetsTheRequestedSize)
{
    const SizeCase &c = GetParam();
    SharedImageSet set(frame(c.width, c.height, c.spacing, 5));
    const auto thumbnail = IO::generateThumbnail(set, c.size);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->size(), c.expected);
}

// The shorter side follows the ratio: 300 × 150 mm at 200 gives 200 × 150 / 300 = 100. 512 pixels
// of 0.5 mm are 256 mm both ways, hence a square. The names become parts of test names, so they
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailSize,
    ::testing::Values(SizeCase{"wide_300_by_150_mm", 300, 150, {1, 1, 1}, 200, QSize(200, 100)},
                      SizeCase{"tall_150_by_300_mm", 150, 300, {1, 1, 1}, 200, QSize(100, 200)},
                      // 100 × 3 mm = 300 mm wide, 150 × 1 mm high: spacing, not pixels, counts.
                      SizeCase{"anisotropic_pixels", 100, 150, {3, 1, 1}, 200, QSize(200, 100)},
                      SizeCase{"dataset_size", 512, 512, {0.5, 0.5, 1}, 400, QSize(400, 400)},
                      SizeCase{"truncated_not_rounded", 300, 200, {1, 1, 1}, 200, QSize(200, 133)}),
    [](const auto &info) { return std::string(info.param.name); });

struct FrameCase
{
    int frames;
    // Index from 0 of the expected frame, (frames - 1) / 2 in whole numbers: 5 gives 2, 4 gives 1
    // and 1 gives 0.
    int shown;
};

class LabelThumbnailFrame : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(LabelThumbnailFrame, ShowsTheMiddleFrame)
{
    // Frame f holds the label value 10 + f everywhere; the focus is on the last frame.
    SharedImageSet labels;
    for (int f = 0; f < GetParam().frames; ++f)
        labels.add(frame(4, 4, {1, 1, 1}, uint8_t(10 + f)));
    labels.setModality(Modality::Label);
    // The last frame differs from the middle one in the sets of 4 and 5, so following the focus
    // would show: 14 instead of 12 for five frames.
    labels.selection().setFocus(GetParam().frames - 1);

    const auto thumbnail = IO::generateThumbnail(labels, 200);
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->format(), QImage::Format_Grayscale8);
    // qGray weighs red, green and blue, which are equal here, so it returns the stored grey.
    EXPECT_EQ(qGray(thumbnail->pixel(100, 100)), 10 + GetParam().shown);
    EXPECT_EQ(labels.selection().focus(), GetParam().frames - 1);  // the input is not touched
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelThumbnailFrame,
                         ::testing::Values(FrameCase{5, 2}, FrameCase{4, 1}, FrameCase{1, 0}),
                         [](const auto &info) {
                             return std::to_string(info.param.frames) + "_frames";
                         });

TEST(Thumbnail, ImageAndLabelMapShowTheSameMiddleFrameWhateverTheFocus)
{
    // Four frames of 4 × 1 pixels; frame f is bright at x = f only. A dataset's picture and its
    // label map's picture are laid over each other in the gallery: both show frame 1.
    for (const Modality modality : {Modality::CT, Modality::Label}) {
        for (int focus = 0; focus < 4; ++focus) {
            SCOPED_TRACE(testing::Message() << "modality " << int(modality) << ", focus " << focus);
            SharedImageSet set;
            for (int f = 0; f < 4; ++f) {
                auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 1));
                // Column f is lit in frame f alone, so the lit column of the picture tells which
                // frame was drawn.
                mem->at(f, 0, 0) = 200;
                set.add(std::make_shared<SharedImage>(std::move(mem)));
            }
            set.setModality(modality);
            set.selection().setFocus(focus);

            // Size 4 for a width of 4 keeps one picture pixel per image pixel, so each column can
            // be checked by itself.
            const auto thumbnail = IO::generateThumbnail(set, 4);
            ASSERT_NE(thumbnail, nullptr);
            ASSERT_EQ(thumbnail->size(), QSize(4, 1));
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(qGray(thumbnail->pixel(x, 0)) > 100, x == 1) << x;
            EXPECT_EQ(set.selection().focus(), focus);
        }
    }
}

TEST(Thumbnail, LabelGreyLevelIsTheLabelValue)
{
    // Values 0, 1, 7 and 255 in a 4×1 volume's middle slice; the label colours and a hidden
    // layer play no part, and a cropping mask hides nothing.
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 1, 3));
    const uint8_t values[] = {0, 1, 7, 255};
    // Slices 0 and 2 stay 0, so a picture of either would be black throughout.
    for (int x = 0; x < 4; ++x)
        mem->at(x, 0, 1) = values[x];
    SharedImageSet labels(std::move(mem));
    labels.setModality(Modality::Label);
    auto *component = labels.components().getOrCreate<LabelDataComponent>(&labels);
    // Red for label 1, a hidden layer and an opacity of 0.3 could each change the greys if the
    // thumbnail heeded them.
    component->setLabelColor(1, Eigen::Vector4d(1, 0, 0, 1));
    component->setVisibility2d(false);
    labels.components().getOrCreate<DisplayOptions2d>()->setAlpha(0.3);

    const auto thumbnail = IO::generateThumbnail(labels, 4);
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->size(), QSize(4, 1));
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(qGray(thumbnail->pixel(x, 0)), values[x]) << x;
    EXPECT_FALSE(component->visible2d());  // the caller's settings are untouched
}

TEST(Thumbnail, GreyscaleOnlyForSingleChannelImages)
{
    SharedImageSet grey(frame(8, 8, {1, 1, 1}, 3));
    EXPECT_EQ(IO::generateThumbnail(grey, 16)->format(), QImage::Format_Grayscale8);
    // The last two arguments are 1 slice and 3 channels.
    SharedImageSet colour(frame(8, 8, {1, 1, 1}, 3, 1, 3));
    EXPECT_NE(IO::generateThumbnail(colour, 16)->format(), QImage::Format_Grayscale8);
    // An empty set or a requested size of 0 gives null.
    EXPECT_EQ(IO::generateThumbnail(SharedImageSet(), 200), nullptr);
    EXPECT_EQ(IO::generateThumbnail(grey, 0), nullptr);
}

}  // namespace
}  // namespace Quarvex
