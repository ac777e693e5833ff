#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Slice.h>
#include <Quarvex/Views/ThumbnailManager.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <limits>

namespace Quarvex {
namespace {

QImage render(const SharedImageSet &set, QSize size, QColor background = QColor(0, 0, 0, 0))
{
    return ThumbnailManager::instance().renderThumbnail(set, size, background);
}

/// 2×1 int16 image per slice; slice z holds (100·z, 100·z + 50), stored = original (no shift).
std::unique_ptr<SharedImageSet> twoPixelSlices(int slices)
{
    auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 2, 1, slices));
    for (int z = 0; z < slices; ++z) {
        mem->at(0, 0, z) = int16_t(100 * z);
        mem->at(1, 0, z) = int16_t(100 * z + 50);
    }
    return std::make_unique<SharedImageSet>(std::move(mem));
}

TEST(ThumbnailManager, MiddleSliceThroughWindowOrValueRange)
{
    // 4 slices: the middle one is slice 1 (values 100, 150); the frame ranges over 0..350, but
    // without a window only the drawn slice's range counts, so 100 is black and 150 white.
    auto set = twoPixelSlices(4);
    QImage image = render(*set, QSize(4, 2));
    ASSERT_EQ(image.size(), QSize(4, 2));
    // Nearest scaling doubles each source pixel in both directions.
    EXPECT_EQ(image.pixel(0, 0), image.pixel(1, 1));
    EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(3, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);

    // Window 100 at level 125 maps 75..175: 100 → a quarter, 150 → three quarters.
    auto *options = set->components().getOrCreate<DisplayOptions2d>();
    options->setWindow(100);
    options->setLevel(125);
    image = render(*set, QSize(2, 1));
    EXPECT_EQ(qGray(image.pixel(0, 0)), qRound(0.25 * 255));
    EXPECT_EQ(qGray(image.pixel(1, 0)), qRound(0.75 * 255));

    // Half opacity over an opaque white background.
    options->setAlpha(0.5);
    image = render(*set, QSize(2, 1), Qt::white);
    EXPECT_EQ(qGray(image.pixel(0, 0)), qRound((0.25 * 0.5 + 0.5) * 255));
}

TEST(ThumbnailManager, SliceRangeLeavesOutOtherChannelsAndNaN)
{
    // Slice 0 of a 3×1 float image: NaN, 2, 4, and slice 1 (drawn) holds NaN, 10, 30.
    auto mem = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 3, 1, 3));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int z = 0; z < 3; ++z) {
        mem->at(0, 0, z) = nan;
        mem->at(1, 0, z) = float(2 + 8 * z);
        mem->at(2, 0, z) = float(4 + 26 * z);
    }
    SharedImageSet floats(std::move(mem));
    QImage image = render(floats, QSize(3, 1));
    EXPECT_EQ(qGray(image.pixel(1, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(2, 0)), 255);

    // Four channels: the fourth is not drawn, so its 250 does not stretch the range (0..110).
    auto rgba = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 1, 1, 4));
    rgba->at(0, 0, 0, 0) = 10;
    rgba->at(1, 0, 0, 0) = 110;
    rgba->at(1, 0, 0, 3) = 250;
    SharedImageSet colour(std::move(rgba));
    image = render(colour, QSize(2, 1));
    EXPECT_EQ(qRed(image.pixel(0, 0)), qRound(10.0 / 110 * 255));
    EXPECT_EQ(qRed(image.pixel(1, 0)), 255);
}

TEST(ThumbnailManager, LabelsThroughTheirColours)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 3, 1));
    mem->at(1, 0, 0) = 1;
    mem->at(2, 0, 0) = 2;
    SharedImageSet labels(std::move(mem));
    labels.setModality(Modality::Label);
    auto *component = labels.components().getOrCreate<LabelDataComponent>(&labels);
    LabelDataComponent::LabelConfig red;
    red.color = Eigen::Vector4d(1, 0, 0, 1);
    component->setLabelConfig(1, red);
    LabelDataComponent::LabelConfig hidden = red;
    hidden.visible2d = false;
    component->setLabelConfig(2, hidden);

    const QImage image = render(labels, QSize(3, 1), QColor(0, 0, 255, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 255, 255));  // background label: transparent
    EXPECT_EQ(image.pixel(1, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(image.pixel(2, 0), qRgba(0, 0, 255, 255));  // hidden label
}

TEST(ThumbnailManager, NothingToDraw)
{
    EXPECT_TRUE(render(SharedImageSet(), QSize(10, 10)).isNull());
    EXPECT_TRUE(render(*twoPixelSlices(1), QSize(0, 10)).isNull());
}

// The thumbnail shows the middle slice as the axial view shows it: a voxel the view draws in
// its top-left corner is in the thumbnail's top-left corner too, whatever way the image's axes
// run in the world and whether it is stored top-down.
TEST(ThumbnailManager, ShowsTheSliceAsTheAxialViewDoes)
{
    const struct
    {
        const char *what;
        Eigen::Vector3d axes;  // the world direction of the voxel axes x, y, z (signs)
        bool topDown;
    } cases[] = {
        {"as stored", {1, 1, 1}, true},
        {"x and y reversed (a turn by half)", {-1, -1, 1}, true},
        {"x reversed", {-1, 1, 1}, true},
        {"stored bottom-up", {1, 1, 1}, false},
        {"bottom-up, y reversed", {1, -1, 1}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2, 1));
        mem->at(0, 0, 0) = 255;
        SharedImageSet set(std::move(mem));
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix.block<3, 3>(0, 0) = c.axes.asDiagonal();
        set.setMatrix(matrix);
        set.properties().setParam("topDown", c.topDown);

        // Where the axial view draws voxel (0, 0) against voxel (1, 1).
        GUI::SliceView axial("Axial", Slice::Axial, true);
        axial.glSliceView().setViewportSize(100, 100);
        axial.glSliceView().setFlipY(c.topDown);
        const GL::ViewState state = axial.glView().viewState();
        const SharedImage &frame = *set.img();
        const Eigen::Vector3d bright = state.project(frame.pixelToWorld({0, 0, 0}));
        const Eigen::Vector3d other = state.project(frame.pixelToWorld({1, 1, 0}));
        const QPoint expected(bright.x() < other.x() ? 0 : 1, bright.y() < other.y() ? 0 : 1);

        const QImage thumbnail = render(set, QSize(2, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(qGray(thumbnail.pixel(x, y)), QPoint(x, y) == expected ? 255 : 0)
                    << x << ", " << y;
    }
}

}  // namespace
}  // namespace Quarvex
