// The raster painter's volume images: cast once, reused while nothing they show changes.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/RasterPainter.h>

#include <gtest/gtest.h>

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
    EXPECT_EQ(qRed(scene.paint().pixel(32, 32)), 0);
}
