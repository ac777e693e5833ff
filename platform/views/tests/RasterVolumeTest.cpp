// The raster painter's volume images: cast once, reused while nothing they show changes.
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/RasterPainter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

/// A bright cube in the middle of a dark 16³ volume.
std::unique_ptr<SharedImageSet> cube()
{
    ImageDescriptor d(PixelType::UInt8, 16, 16, 16);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int z = 4; z < 12; ++z)
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                mem->at(x, y, z) = 200;
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

/// Label 1 on the middle 4³ voxels of the cube, shown in red in 3D; label 2 on one corner of
/// the cube, not shown in 3D.
std::unique_ptr<SharedImageSet> labelsInTheCube()
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 16, 16, 16));
    for (int z = 6; z < 10; ++z)
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x)
                mem->at(x, y, z) = 1;
    mem->at(4, 4, 4) = 2;
    auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
    set->setModality(Modality::Label);
    auto *labels = set->components().getOrCreate<LabelDataComponent>(set.get());
    labels->setLabelConfig(1, {"Tumour", {1, 0, 0, 1}, true, true, 0});
    labels->setLabelConfig(2, {"Vessel", {0, 0, 1, 1}, true, false, 0});
    return set;
}

struct Scene
{
    std::unique_ptr<SharedImageSet> set = cube();
    GL::DrawLog log;

    Scene()
    {
        VolumeView view("3D");
        view.glVolumeView().setViewportSize(64, 64);
        view.setVisibleData({set.get()});
        view.fitToData();
        GL::DrawPass pass;
        pass.viewKind = 2;
        pass.viewport = QRect(0, 0, 64, 64);
        pass.background = Qt::black;
        pass.state = view.glVolumeView().viewState();
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Volume;
        item.space = GL::Space::Screen;
        item.vertices = {{0, 0, 0}, {64, 64, 0}};
        item.volume = freshItem();
        pass.items.push_back(std::move(item));
        log.beginPass(std::move(pass));
    }

    /// What the 3D view records on every repaint: a new item for the same data.
    std::shared_ptr<GL::VolumeItem> freshItem() const
    {
        auto item = CpuVolumeRenderer::itemFor(*set, 0);
        item->lo = 0;
        item->hi = 255;
        return item;
    }
    GL::DrawPass &pass() { return log.passes().front(); }
    GL::VolumeItem &volume() { return *pass().items.front().volume; }
    QImage paint() const { return RasterPainter::paint(log, QSize(64, 64)); }
};

}  // namespace

// Repaints for other reasons record a new volume item each time; as long as the volume picture
// is the same, it is cast once. Every change to what it shows casts it again, once.
TEST(RasterVolume, CastsAgainOnlyWhenThePictureChanges)
{
    Scene scene;
    const uint64_t start = CpuVolumeRenderer::renderCount();
    const QImage first = scene.paint();
    scene.pass().items.front().volume = scene.freshItem();
    const QImage second = scene.paint();
    EXPECT_EQ(CpuVolumeRenderer::renderCount() - start, 1u);
    EXPECT_EQ(first, second);
    EXPECT_GT(qRed(first.pixel(32, 32)), 0);

    const struct
    {
        const char *what;
        std::function<void(Scene &)> change;
        uint64_t casts = 1;
    } changes[] = {
        {"camera",
         [](Scene &s) {
             const GL::ViewState &v = s.pass().state;
             s.pass().state = GL::ViewState(v.viewMatrix(), v.mmPerPixel() * 1.5, v.viewportSize(),
                                            v.depthRange());
         }},
        {"render mode", [](Scene &s) { s.volume().renderMode = 1; }},
        {"quality", [](Scene &s) { s.volume().lowQuality = true; }},
        {"window", [](Scene &s) { s.volume().hi = 400; }},
        {"transfer function",
         [](Scene &s) {
             auto tf = std::make_shared<TransferFunction>();
             tf->setControlPoints({{0.0, {0, 0, 0, 0}}, {255.0, {1, 0, 0, 1}}});
             s.volume().transferFunction = tf;
         }},
        {"equal transfer function, another copy",
         [](Scene &s) {
             s.volume().transferFunction
                 = std::make_shared<TransferFunction>(*s.volume().transferFunction);
         },
         0},
        {"image alpha", [](Scene &s) { s.volume().alpha = 0.5; }},
        {"labels",
         [](Scene &s) {
             static const auto labels = labelsInTheCube();
             s.volume().labels = CpuVolumeRenderer::labelsFor(*labels);
         }},
        {"label opacity",
         [](Scene &s) {
             auto labels = std::make_shared<GL::VolumeLabels>(*s.volume().labels);
             labels->opacity = 0.25;
             s.volume().labels = labels;
         }},
        {"pixels written",
         [](Scene &s) {
             MemImage *mem = const_cast<SharedImage *>(s.volume().image.get())->mem();
             std::memset(mem->rawPointer(), 0, mem->byteSize());
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        c.change(scene);
        const uint64_t before = CpuVolumeRenderer::renderCount();
        scene.paint();
        scene.paint();
        EXPECT_EQ(CpuVolumeRenderer::renderCount() - before, c.casts);
    }
    // The last picture shows the zeroed pixels, not a kept image of the cube.
    scene.volume().labels = nullptr;
    EXPECT_EQ(qRed(scene.paint().pixel(32, 32)), 0);
}

// The first shown label along a ray is a lit surface of its colour over what lies behind it;
// its opacity mixes it with the image, the image's own alpha fades the image, and labels not
// shown in 3D (or a label map hidden in 3D) are not drawn.
TEST(RasterVolume, LabelsShowAsSurfacesInTheVolume)
{
    Scene scene;
    auto labelMap = labelsInTheCube();
    std::shared_ptr<GL::VolumeLabels> labels = CpuVolumeRenderer::labelsFor(*labelMap);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->colorOf(1), 0xffff0000u);
    EXPECT_EQ(labels->colorOf(2), 0u) << "not shown in 3D";
    EXPECT_DOUBLE_EQ(labels->opacity, 1.0);
    const auto render = [&](double opacity, double imageAlpha) {
        auto item = scene.freshItem();
        auto copy = std::make_shared<GL::VolumeLabels>(*labels);
        copy->opacity = opacity;
        item->labels = copy;
        item->alpha = imageAlpha;
        return CpuVolumeRenderer::render(*item, scene.pass().state, 64);
    };
    // The view looks at the cube's centre: the label block faces it, the cube's rim does not.
    const QPoint centre(32, 32);
    const Eigen::Vector3d rimWorld = scene.set->img()->pixelToWorld({4.5, 7.5, 7.5});
    const Eigen::Vector3d rimPixel = scene.pass().state.project(rimWorld);
    const QPoint rim(int(rimPixel.x()), int(rimPixel.y()));

    // The image faded out: the label block alone, lit where it faces the eye.
    const QImage alone = render(1.0, 0.0);
    EXPECT_GT(qRed(alone.pixel(centre)), 200);
    EXPECT_EQ(qGreen(alone.pixel(centre)), 0);
    EXPECT_EQ(qAlpha(alone.pixel(centre)), 255);
    EXPECT_EQ(qAlpha(alone.pixel(rim)), 0) << "an image of alpha 0 is not drawn";
    // Half its opacity: half covered.
    const QImage half = render(0.5, 0.0);
    EXPECT_NEAR(qAlpha(half.pixel(centre)), 128, 1);
    EXPECT_NEAR(qRed(half.pixel(centre)), qRed(alone.pixel(centre)) / 2, 1);
    // With the image: the cube's front lies over the label (grey), the label's red behind it
    // still shows; where no label lies on the way, the image alone.
    const QImage both = render(1.0, 1.0);
    EXPECT_GT(qGreen(both.pixel(centre)), 0);
    EXPECT_GT(qRed(both.pixel(centre)), qGreen(both.pixel(centre)) + 20);
    const QImage plain = CpuVolumeRenderer::render(*scene.freshItem(), scene.pass().state, 64);
    EXPECT_EQ(both.pixel(rim), plain.pixel(rim));

    labelMap->components().get<LabelDataComponent>()->setVisibility3d(false);
    EXPECT_EQ(CpuVolumeRenderer::labelsFor(*labelMap), nullptr);
    labelMap->components().get<LabelDataComponent>()->setVisibility3d(true);
    labelMap->components().getOrCreate<DisplayOptions3d>()->setAlpha(0.4);
    ASSERT_NE(CpuVolumeRenderer::labelsFor(*labelMap), nullptr);
    EXPECT_DOUBLE_EQ(CpuVolumeRenderer::labelsFor(*labelMap)->opacity, 0.4);
}

// A label map just made holds no label: its picture in every render mode is the one cast with
// its zero voxels read, and which rays met a label says none did. Its first write shows at once.
TEST(RasterVolume, LabelMapKnownToBeZeroCastsAsItsZeroVoxels)
{
    Scene scene;
    const ImageDescriptor d(PixelType::UInt8, 16, 16, 16);
    const auto labelMap = [&d](bool knownZero) {
        std::shared_ptr<SharedImage> frame = SharedImage::zeros(d);
        if (!knownZero)
            frame->setDirtyMem();  // still all zero, but only reading it tells
        auto set = std::make_unique<SharedImageSet>(frame);
        set->setModality(Modality::Label);
        set->components().getOrCreate<LabelDataComponent>(set.get())->setLabelConfig(
            1, {"Tumour", {1, 0, 0, 1}, true, true, 0});
        return set;
    };
    const auto fresh = labelMap(true), read = labelMap(false);
    ASSERT_TRUE(fresh->img()->isKnownZero());
    ASSERT_FALSE(read->img()->isKnownZero());
    const auto render = [&](const SharedImageSet &labels, int mode, std::vector<uint8_t> &met) {
        auto item = CpuVolumeRenderer::itemFor(*scene.set, mode);
        item->lo = 0;
        item->hi = 255;
        item->labels = CpuVolumeRenderer::labelsFor(labels);
        VolumeCastControl control;
        control.labelMet = &met;
        return CpuVolumeRenderer::render(*item, scene.pass().state, 64, control);
    };
    for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> metFresh(64 * 64, 7), metRead(64 * 64, 7);
        const QImage fromFresh = render(*fresh, mode, metFresh);
        const QImage fromRead = render(*read, mode, metRead);
        EXPECT_EQ(fromFresh, fromRead);
        EXPECT_EQ(metFresh, metRead);
        EXPECT_EQ(std::count(metFresh.begin(), metFresh.end(), 1), 0);
        EXPECT_TRUE(fresh->img()->isKnownZero()) << "casting does not write";
    }

    // Label 1 written into the fresh map: the picture shows it.
    auto *mem = static_cast<TypedImage<uint8_t> *>(fresh->get()->mem());
    for (int z = 6; z < 10; ++z)
        for (int y = 6; y < 10; ++y)
            for (int x = 6; x < 10; ++x)
                mem->at(x, y, z) = 1;
    std::vector<uint8_t> met;
    const QImage written = render(*fresh, 0, met);
    EXPECT_GT(qRed(written.pixel(32, 32)), qGreen(written.pixel(32, 32)) + 20);
    EXPECT_EQ(met[32 * 64 + 32], 1);
}
