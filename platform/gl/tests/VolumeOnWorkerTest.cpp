// The 3D view's volume cast by the CPU ray caster on a worker thread, the default where OpenGL
// draws in software: its pictures are the shader's, and no frame waits for one.
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/SoftBall.h>
#include <Quarvex/Views/Display.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

extern bool g_haveDisplay;

using namespace Quarvex;
using Casting = GL::GlRenderer::VolumeCasting;

namespace {

/// Whether OpenGL draws in software on this display (Mesa's llvmpipe and the like).
bool softwareOpenGl()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return false;
    const auto *renderer
        = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    context.doneCurrent();
    for (const char *word : {"llvmpipe", "softpipe", "swrast"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

/// The soft ball with label 1 (red) on a block through its middle.
std::unique_ptr<SharedImageSet> ballLabels()
{
    auto lm = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 48, 48, 24));
    for (int z = 8; z < 16; ++z)
        for (int y = 18; y < 30; ++y)
            for (int x = 12; x < 24; ++x)
                lm->at(x, y, z) = 1;
    auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(lm)));
    set->img()->setSpacing({1.0, 1.0, 2.0}, true);
    set->setModality(Modality::Label);
    set->components().getOrCreate<LabelDataComponent>()->setLabelConfig(
        1, {"red", {1, 0, 0, 1}, true, true, 0});
    return set;
}

/// A display showing only its 3D view, on screen, its volume cast the given way.
struct Volume3D
{
    Volume3D(const std::vector<SharedImageSet *> &data, Casting casting)
    {
        for (SharedImageSet *set : data)
            display.showData(set);
        display.autoLayouter()->setMaximizedView(&display.view3D());
        widget.setVolumeCasting(casting);
        widget.resize(402, 302);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        display.view3D().fitToData();
    }

    /// The 3D view in a frame drawn now, as the event loop draws it (not waiting for a cast).
    QImage frame()
    {
        return widget.grabFramebuffer()
            .convertToFormat(QImage::Format_RGB32)
            .copy(display.view3D().viewport());
    }
    /// Waits until `count` pictures have come from the worker and been drawn.
    bool waitForPictures(uint64_t count)
    {
        return QTest::qWaitFor([&] { return widget.volumePicturesCast() >= count; }, 60000);
    }

    GUI::RadiologyDisplay display;
    GUI::QtDisplayWidget widget{&display};
};

int nonBlack(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xffffff) != 0;
    return n;
}

/// Pixels where a channel differs by more than `tolerance` levels.
int differing(const QImage &a, const QImage &b, int tolerance)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += std::abs(qRed(p) - qRed(q)) > tolerance
                 || std::abs(qGreen(p) - qGreen(q)) > tolerance
                 || std::abs(qBlue(p) - qBlue(q)) > tolerance;
        }
    return n;
}

#define REQUIRE_OPENGL()                                                                           \
    if (!g_haveDisplay)                                                                            \
        GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run (scripts/test.sh)";     \
    if (!GL::ContextManager::get().isAvailable())                                                  \
        GTEST_SKIP() << "no OpenGL 3.3 context on this display";

struct PictureCase
{
    const char *name;
    int mode;
    bool labels;
};

class SoftwareDefault : public ::testing::TestWithParam<PictureCase>
{
};

}  // namespace

// Where OpenGL draws in software, the 3D view's pictures come from the worker, and they are the
// shader's within 8 levels, in every render mode and with label surfaces.
TEST_P(SoftwareDefault, TheWorkerCastsTheShadersPicture)
{
    REQUIRE_OPENGL();
    if (!softwareOpenGl())
        GTEST_SKIP() << "OpenGL draws on a GPU here: the shader is the default";
    const PictureCase &c = GetParam();
    const auto ball = Testing::softBall();
    const auto labels = ballLabels();
    std::vector<SharedImageSet *> data{ball.get()};
    if (c.labels)
        data.push_back(labels.get());

    QImage shader;
    {
        Volume3D gpu(data, Casting::Shader);
        gpu.display.view3D().setRenderMode(c.mode);
        gpu.widget.repaintNow();
        shader = gpu.frame();
    }
    Volume3D view(data, Casting::Automatic);
    // A complete frame in another mode first: no request of the image's first pictures (a
    // quick one, then the full one) is left.
    view.display.view3D().setRenderMode(c.mode == 1 ? 0 : 1);
    view.widget.repaintNow();
    view.display.view3D().setRenderMode(c.mode);
    // This frame asks for the picture (and takes any that came before): the next to come is it.
    view.frame();
    ASSERT_TRUE(view.waitForPictures(view.widget.volumePicturesCast() + 1));
    const QImage worker = view.frame();
    ASSERT_EQ(worker.size(), shader.size());
    EXPECT_GT(nonBlack(worker), 2000);
    // Rays that graze the volume's edge may part by more; the rest agree.
    EXPECT_LT(differing(worker, shader, 8), worker.width() * worker.height() / 200);
    if (c.labels && c.mode == 1) {  // over the projection, the label surface shows red
        const QRgb centre = worker.pixel(worker.rect().center());
        EXPECT_GT(qRed(centre), qGreen(centre) + 100) << "the label surface";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SoftwareDefault,
                         ::testing::Values(PictureCase{"dvr", 0, false},
                                           PictureCase{"mip", 1, false},
                                           PictureCase{"isosurface", 4, false},
                                           PictureCase{"shaded_dvr", 5, false},
                                           PictureCase{"mip_with_labels", 1, true},
                                           PictureCase{"shaded_dvr_with_labels", 5, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A frame that asks for a new picture draws the last one of the image meanwhile, and the event
// loop runs on while the worker casts; the newest request wins over one it superseded.
TEST(VolumeOnWorker, FramesKeepTheLastPictureUntilTheNewOneComes)
{
    REQUIRE_OPENGL();
    const auto ball = Testing::softBall();
    Volume3D view({ball.get()}, Casting::Worker);
    GUI::VolumeView &v3 = view.display.view3D();
    v3.setRenderMode(1);
    view.widget.repaintNow();  // a complete frame: cast at once
    const QImage mip = view.frame();
    ASSERT_GT(nonBlack(mip), 2000);
    const uint64_t cast = view.widget.volumePicturesCast();

    v3.setRenderMode(4);
    EXPECT_EQ(view.frame(), mip) << "the frame asking for the isosurface";
    ASSERT_TRUE(view.waitForPictures(cast + 1));
    const QImage iso = view.frame();
    EXPECT_NE(iso, mip);

    // Shaded DVR asked for and at once superseded by the MIP again: the MIP shows in the end,
    // the same as before.
    v3.setRenderMode(5);
    EXPECT_EQ(view.frame(), iso);
    v3.setRenderMode(1);
    view.frame();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.frame() == mip; }, 60000));
}

// A frame that must be complete (screenshots, repaintNow) casts at once: the picture is there in
// that very frame, and it is the one the worker casts.
TEST(VolumeOnWorker, CompleteFramesCastAtOnce)
{
    REQUIRE_OPENGL();
    const auto ball = Testing::softBall();
    Volume3D view({ball.get()}, Casting::Worker);
    view.display.view3D().setRenderMode(5);
    view.widget.repaintNow();
    const QImage complete = view.frame();
    EXPECT_GT(nonBlack(complete), 2000);
    const QImage shot = view.widget.renderImage(view.widget.size())
                            .convertToFormat(QImage::Format_RGB32)
                            .copy(view.display.view3D().viewport());
    EXPECT_EQ(shot, complete);
}

// A new image shows first as a quick picture cast at interaction quality, then at full quality:
// two pictures come for one view that does not change, and a complete frame casts no third.
TEST(VolumeOnWorker, ANewImageShowsAQuickPictureFirst)
{
    REQUIRE_OPENGL();
    const auto ball = Testing::softBall();
    Volume3D view({}, Casting::Worker);
    view.display.showData(ball.get());
    view.display.view3D().fitToData();
    view.display.view3D().setRenderMode(5);
    view.frame();  // asks for the image's first picture
    ASSERT_TRUE(view.waitForPictures(2));
    const QImage full = view.frame();
    view.widget.repaintNow();
    EXPECT_EQ(view.widget.volumePicturesCast(), 2u);
    EXPECT_EQ(view.frame(), full);
    EXPECT_GT(nonBlack(full), 2000);
}

namespace {

struct StrokeCase
{
    const char *name;
    bool labelsLeave;  ///< the label map leaves the 3D view while the stroke is painted
};

class StrokeOnWorker : public ::testing::TestWithParam<StrokeCase>
{
};

/// Writes label `value` into the voxel box lower .. upper, as a brush does: the frame learns the
/// box it wrote.
void paint(SharedImageSet &labels, const Eigen::Vector3i &lower, const Eigen::Vector3i &upper,
           uint8_t value)
{
    auto *mem = static_cast<TypedImage<uint8_t> *>(labels.img()->mem(lower, upper));
    for (int z = lower.z(); z <= upper.z(); ++z)
        for (int y = lower.y(); y <= upper.y(); ++y)
            for (int x = lower.x(); x <= upper.x(); ++x)
                mem->at(x, y, z) = value;
}

}  // namespace

// Strokes one after the other, each asking for a picture before the last one came (a request
// the next one supersedes): once the worker is done, the 3D view shows the picture a complete
// frame casts whole for the labels as painted, pixel for pixel.
TEST_P(StrokeOnWorker, TheLastStrokesPictureIsTheWholeCast)
{
    REQUIRE_OPENGL();
    const StrokeCase &c = GetParam();
    const auto ball = Testing::softBall();
    const auto labels = ballLabels();
    Volume3D view({ball.get(), labels.get()}, Casting::Worker);
    GUI::VolumeView &v3 = view.display.view3D();
    v3.setRenderMode(5);
    view.widget.repaintNow();
    const QImage before = view.frame();
    for (int stroke = 0; stroke < 3; ++stroke) {
        if (c.labelsLeave)
            v3.setVisibleData({ball.get()});
        view.frame();
        for (int dab = 0; dab < 3; ++dab) {
            const Eigen::Vector3i at(26 + 4 * dab, 14 + 6 * stroke, 6 + 2 * stroke);
            paint(*labels, at, at + Eigen::Vector3i(3, 3, 3), 1);
            view.frame();
        }
        if (c.labelsLeave)
            v3.setVisibleData({ball.get(), labels.get()});
        view.frame();
    }
    // An erasing stroke last, its picture asked for at once.
    paint(*labels, {12, 18, 8}, {17, 23, 11}, 0);
    view.frame();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            view.frame();
            return !view.widget.volumePicturePending();
        },
        60000));
    const QImage painted = view.frame();
    EXPECT_NE(painted, before);

    Volume3D whole({ball.get(), labels.get()}, Casting::Worker);
    whole.display.view3D().setRenderMode(5);
    whole.widget.repaintNow();
    EXPECT_EQ(painted, whole.frame());
}

INSTANTIATE_TEST_SUITE_P(Labels, StrokeOnWorker,
                         ::testing::Values(StrokeCase{"leave_the_view_while_painted", true},
                                           StrokeCase{"follow_the_stroke", false}),
                         [](const auto &info) { return std::string(info.param.name); });
