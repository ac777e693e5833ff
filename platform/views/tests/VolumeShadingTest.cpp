// The lit render modes of the CPU ray caster: isosurface and shaded DVR.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/SoftBall.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

struct Rendered
{
    QImage image;
    QPoint centre, rim, outside;
};

Rendered render(const SharedImageSet &set, int mode)
{
    VolumeView view("3D");
    view.glVolumeView().setViewportSize(96, 96);
    view.setVisibleData({const_cast<SharedImageSet *>(&set)});
    view.fitToData();
    auto item = CpuVolumeRenderer::itemFor(set, mode);
    item->lo = 0.0;
    item->hi = 1000.0;  // the isosurface lies at 500: radius 8 mm
    const GL::ViewState state = view.glVolumeView().viewState();
    const Eigen::Vector3d centre = set.img()->pixelToWorld({23.5, 23.5, 11.5});
    const Eigen::Vector3d right = state.unprojectPixelIncrement(1.0, 0.0).normalized();
    const auto pixel = [&](const Eigen::Vector3d &w) {
        const Eigen::Vector3d p = state.project(w);
        return QPoint(int(p.x()), int(p.y()));
    };
    return {CpuVolumeRenderer::render(*item, state, 96), pixel(centre), pixel(centre + 7.3 * right),
            pixel(centre + 12.0 * right)};
}

}  // namespace

// The isosurface is the first crossing of the iso value, lit from the eye: full light where it
// faces the viewer, less towards its outline, nothing beyond it.
TEST(VolumeShading, IsosurfaceIsLitByItsNormal)
{
    const auto set = Testing::softBall();
    const Rendered r = render(*set, 4);
    const QRgb centre = r.image.pixel(r.centre), rim = r.image.pixel(r.rim);
    EXPECT_GE(qRed(centre), 240);
    EXPECT_EQ(qAlpha(centre), 255);
    EXPECT_EQ(qRed(centre), qBlue(centre));  // white surface without a transfer function
    EXPECT_LT(qRed(rim), qRed(centre) - 60);
    EXPECT_GE(qRed(rim), int(CpuVolumeRenderer::kAmbient * 255));
    EXPECT_EQ(qAlpha(r.image.pixel(r.outside)), 0);
}

// Shaded DVR lights every sample by its gradient: towards the outline, where the gradient
// turns away from the viewer, it darkens relative to plain DVR.
TEST(VolumeShading, ShadedDvrDarkensWhereTheGradientTurnsAway)
{
    const auto set = Testing::softBall();
    const Rendered plain = render(*set, 0), shaded = render(*set, 5);
    const auto ratio = [](const Rendered &r) {
        return double(qRed(r.image.pixel(r.rim))) / std::max(1, qRed(r.image.pixel(r.centre)));
    };
    ASSERT_GT(qRed(plain.image.pixel(plain.centre)), 50);
    EXPECT_LT(ratio(shaded), ratio(plain) - 0.1);
    EXPECT_EQ(qAlpha(shaded.image.pixel(shaded.outside)), qAlpha(plain.image.pixel(plain.outside)));
}
