// The lit render modes of the CPU ray caster: isosurface and shaded DVR.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

/// A ball whose values fall off smoothly from 1000 at the centre to 0 at radius 16 mm, in an
/// anisotropic volume.
std::unique_ptr<SharedImageSet> ball()
{
    ImageDescriptor d(PixelType::Int16, 48, 48, 24);
    d.setSpacing({1.0, 1.0, 2.0}, true);
    auto mem = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < 24; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const double r = std::hypot(x - 23.5, y - 23.5, (z - 11.5) * 2.0);
                mem->at(x, y, z) = int16_t(std::lround(1000.0 * std::max(0.0, 1.0 - r / 16.0)));
            }
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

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
    const auto set = ball();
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
    const auto set = ball();
    const Rendered plain = render(*set, 0), shaded = render(*set, 5);
    const auto ratio = [](const Rendered &r) {
        return double(qRed(r.image.pixel(r.rim))) / std::max(1, qRed(r.image.pixel(r.centre)));
    };
    ASSERT_GT(qRed(plain.image.pixel(plain.centre)), 50);
    EXPECT_LT(ratio(shaded), ratio(plain) - 0.1);
    EXPECT_EQ(qAlpha(shaded.image.pixel(shaded.outside)), qAlpha(plain.image.pixel(plain.outside)));
}
