// A slice view crowded with labelled landmarks, boxes and lines, painted by the software canvas
// and by the OpenGL canvas, pixel for pixel against one kept picture per scene: the repaint's
// speed-ups must not move a dot, an outline or a letter, and both canvases show the same.
//
// To renew the pictures after a deliberate change of the look, run the test with
// VINDRA_WRITE_REFERENCES=1 and look at every picture written before committing it.
#include "../CrowdedAnnotationScene.h"
#include "support/Controls.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern bool g_haveDisplay;

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

struct Case
{
    const char *name;
    CrowdedSceneSetup setup;
};

/// A 2D image with every annotation on its plane, a volume whose slice also shows those of
/// other slices (boxes by their section nearest to it), and a view with few enough
/// labels that they move apart; landmark 0 focused.
std::vector<Case> cases()
{
    CrowdedSceneSetup image;
    image.edge = 64;
    image.slices = 1;
    image.landmarks = 600;
    image.boxes = 60;
    image.lines = 20;
    image.viewSize = QSize(480, 320);
    image.focus = true;
    CrowdedSceneSetup volume = image;
    volume.slices = 8;
    volume.landmarks = 2400;
    volume.boxes = 240;
    volume.lines = 120;
    CrowdedSceneSetup sparse = image;
    sparse.landmarks = 60;
    sparse.boxes = 8;
    sparse.lines = 6;
    return {{"image", image}, {"volume", volume}, {"sparse", sparse}};
}

/// The canvas's picture compared with the kept one: the count of pixels that differ and the
/// largest difference of a channel, or the reason there is nothing to compare with.
testing::AssertionResult samePixels(const QImage &shown, const QString &name)
{
    const QString kept = QStringLiteral(REFERENCE_DIR "/") + name + ".png";
    const QImage actual = shown.convertToFormat(QImage::Format_ARGB32);
    if (std::getenv("VINDRA_WRITE_REFERENCES")) {
        if (!actual.save(kept))
            return testing::AssertionFailure() << "cannot write " << kept.toStdString();
        return testing::AssertionSuccess() << "written";
    }
    const QImage expected = QImage(kept).convertToFormat(QImage::Format_ARGB32);
    if (expected.isNull())
        return testing::AssertionFailure() << "no picture " << kept.toStdString();
    if (expected.size() != actual.size())
        return testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", kept "
               << expected.width() << "x" << expected.height();
    int differing = 0, largest = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
        const auto *e = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if (a[x] == e[x])
                continue;
            ++differing;
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(
                    largest, std::abs(int((a[x] >> shift) & 0xff) - int((e[x] >> shift) & 0xff)));
        }
    }
    if (differing == 0)
        return testing::AssertionSuccess();
    const QString saved = QDir::temp().filePath(name + "-actual.png");
    actual.save(saved);
    return testing::AssertionFailure() << differing << " pixels differ (by up to " << largest
                                       << "); the picture painted is " << saved.toStdString();
}

class CrowdedViewPixels : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!g_haveDisplay)
            GTEST_SKIP() << "no X display: the pixel tests run under xvfb-run";
        if (!GetParam() && !GL::ContextManager::get().isAvailable())
            GTEST_SKIP() << "no OpenGL 3.3 context on this display";
    }
};

}  // namespace

// A slice view has nothing for the GPU to draw (its picture is resampled on the CPU), so the
// OpenGL canvas hands over the frame the software canvas paints: both must show the one kept
// picture exactly, each painted twice, the second time from the text pictures kept by the
// first.
TEST_P(CrowdedViewPixels, PaintsTheKeptPicture)
{
    const bool raster = GetParam();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        CrowdedSceneSetup setup = c.setup;
        setup.raster = raster;
        CrowdedAnnotationScene scene(setup);
        ASSERT_TRUE(scene.ready);
        GUI::QtDisplayWidget &widget
            = *Testing::control<GUI::QtDisplayWidget>(*scene.page, "DisplayWidget");
        ASSERT_EQ(widget.usesOpenGL(), !raster);
        const QString name = c.name;
        EXPECT_TRUE(samePixels(widget.grabFramebuffer(), name));
        if (!std::getenv("VINDRA_WRITE_REFERENCES")) {
            EXPECT_TRUE(samePixels(widget.grabFramebuffer(), name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Canvases, CrowdedViewPixels, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "raster" : "opengl"; });
