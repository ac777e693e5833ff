// Reslicing exactness: a pixel shows the voxel at the world position of its centre.
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/SliceSampler.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

constexpr int W = 20, H = 24, S = 16;
const Eigen::Vector3d kSpacing(0.7, 0.7, 2.5);

double voxelValue(double x, double y, double z)
{
    return x + W * y + W * H * z;
}

/// World → image of the test volume: a rotation about an oblique axis plus a shift.
Eigen::Matrix4d obliqueMatrix()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0)
        = Eigen::AngleAxisd(0.52, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(3.0, -2.0, 5.0);
    return m;
}

std::unique_ptr<SharedImageSet> obliqueVolume()
{
    ImageDescriptor d(PixelType::Int16, W, H, S);
    d.setSpacing(kSpacing, true);
    auto mem = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                mem->at(x, y, z) = int16_t(voxelValue(x, y, z));
    auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
    set->setMatrix(obliqueMatrix());
    auto *options = set->components().getOrCreate<DisplayOptions2d>();
    options->setWindow(8000.0);
    options->setLevel(4000.0);
    return set;
}

/// Continuous voxel index of a world point, straight from the definition of the image model.
Eigen::Vector3d referenceIndex(const Eigen::Vector3d &world)
{
    const Eigen::Vector4d q = obliqueMatrix() * world.homogeneous();
    const Eigen::Vector3d c((W - 1) / 2.0, (H - 1) / 2.0, (S - 1) / 2.0);
    return q.head<3>().cwiseQuotient(kSpacing) + c;
}

/// What a pixel centred on `world` must show; NaN outside the image.
double expectedValue(const Eigen::Vector3d &world, int interpolation)
{
    const Eigen::Vector3d p = referenceIndex(world);
    const int n[3] = {W, H, S};
    for (int a = 0; a < 3; ++a)
        if (p[a] < -0.5 || p[a] >= n[a] - 0.5)
            return std::nan("");
    if (interpolation == 0)
        return voxelValue(std::floor(p.x() + 0.5), std::floor(p.y() + 0.5),
                          std::floor(p.z() + 0.5));
    // The values are linear in the index, so trilinear interpolation equals the function
    // itself at the index clamped to the outer voxel centres.
    return voxelValue(std::clamp(p.x(), 0.0, W - 1.0), std::clamp(p.y(), 0.0, H - 1.0),
                      std::clamp(p.z(), 0.0, S - 1.0));
}

int expectedGrey(double v)
{
    // Window 8000 at level 4000: stored 0 .. 8000 → 0 .. 255.
    return int(std::clamp(std::floor(v / 8000.0 * 255.0 + 0.5), 0.0, 255.0));
}

Slice obliquePlane()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d r
        = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
    m.block<3, 3>(0, 0) = r;
    return Slice(m, 0, 0);
}

}  // namespace

// Every view orientation, both interpolations: the view centred on each world point shows the
// voxel at that point under its central pixel, and its neighbours show theirs.
TEST(SliceSamplerExactness, ViewsShowTheVoxelAtEachWorldPoint)
{
    const auto volume = obliqueVolume();
    const std::vector<Eigen::Vector3d> points = {
        {0.3, 0.1, -0.2},  {1.37, -2.11, 3.9}, {-4.2, 3.3, -7.7}, {5.05, 4.4, 12.3},
        {-6.1, -5.9, 9.2}, {2.2, 7.1, -14.6},  {40.0, 0.0, 0.0},  // outside
    };
    struct ViewCase
    {
        const char *name;
        Slice slice;
    };
    const std::vector<ViewCase> views = {{"axial", Slice(Slice::Axial)},
                                         {"sagittal", Slice(Slice::Sagittal)},
                                         {"coronal", Slice(Slice::Coronal)},
                                         {"oblique", obliquePlane()}};
    const std::vector<Eigen::Vector2i> offsets = {{0, 0}, {4, 0}, {-7, 3}, {9, -11}, {-15, 14}};
    int checked = 0, outside = 0;
    for (const ViewCase &vc : views) {
        for (int interpolation : {0, 1}) {
            for (const Eigen::Vector3d &w : points) {
                SliceView view("v", Slice::Axial, true);
                view.setVisibleData({volume.get()});
                view.setInterpolationMode(interpolation);
                view.glSliceView().setViewportSize(63, 47);  // odd: the centre is a pixel centre
                Slice s = vc.slice;
                s.setCenter(w);
                view.glSliceView().slice().setSlice(s);
                view.glSliceView().setScale(0.83);
                view.glSliceView().setZoom(1.3);
                GL::DrawLog log;
                GL::DrawPass &pass = log.beginPass({});
                pass.viewName = "v";
                {
                    GL::RecordingBackend backend(pass);
                    GL::BackendScope scope(backend);
                    view.draw();
                }
                const Testing::DrawLogInspector inspector(log);
                const GL::ViewState state = view.glView().viewState();
                const SliceGeometry g = SliceGeometry::fromViewState(state);
                std::vector<float> values(size_t(g.width * g.height));
                SliceSampler::sampleValues(*volume->img(), g, interpolation, values.data());
                for (const Eigen::Vector2i &o : offsets) {
                    const int i = 31 + o.x(), j = 23 + o.y();
                    const Eigen::Vector3d at = state.unproject(i + 0.5, j + 0.5, 0.5);
                    if (o.isZero()) {
                        ASSERT_LT((at - w).norm(), 1e-9) << vc.name;
                    }
                    const double expected = expectedValue(at, interpolation);
                    const float got = values[size_t(j * g.width + i)];
                    const QRgb pixel = inspector.slicePixel("v", i, j);
                    SCOPED_TRACE(std::string(vc.name) + " interpolation "
                                 + std::to_string(interpolation) + " pixel " + std::to_string(i)
                                 + "," + std::to_string(j));
                    if (std::isnan(expected)) {
                        EXPECT_TRUE(std::isnan(got));
                        EXPECT_EQ(qAlpha(pixel), 0);
                        ++outside;
                        continue;
                    }
                    EXPECT_NEAR(got, expected, interpolation == 0 ? 0.0 : 0.02);
                    EXPECT_EQ(qAlpha(pixel), 255);
                    EXPECT_NEAR(qRed(pixel), expectedGrey(expected), interpolation == 0 ? 0 : 1);
                    EXPECT_EQ(qRed(pixel), qGreen(pixel));
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(outside, 8);
}

// Label colours blended over the image at known pixels: opaque labels replace the grey,
// half-transparent ones mix with it, hidden labels and background leave it alone.
TEST(SliceSamplerLabels, LabelColoursAreBlendedOverTheImage)
{
    ImageDescriptor d(PixelType::UInt8, 8, 6, 1);
    auto grey = TypedImage<uint8_t>::zeros(d);
    grey->fill(100);
    SharedImageSet image(std::make_shared<SharedImage>(std::move(grey)));
    image.components().getOrCreate<DisplayOptions2d>()->setWindow(200);
    image.components().getOrCreate<DisplayOptions2d>()->setLevel(100);  // 100 → 128 grey

    auto labelMem = TypedImage<uint8_t>::zeros(d);
    labelMem->at(1, 1, 0) = 1;
    labelMem->at(2, 1, 0) = 2;
    labelMem->at(3, 1, 0) = 3;
    SharedImageSet labels(std::make_shared<SharedImage>(std::move(labelMem)));
    labels.setModality(Modality::Label);
    auto *lc = labels.components().getOrCreate<LabelDataComponent>();
    lc->setLabelConfig(1, {"red", {1, 0, 0, 1}, true, true, 0});
    lc->setLabelConfig(2, {"green", {0, 1, 0, 0.5}, true, true, 0});
    lc->setLabelConfig(3, {"hidden", {0, 0, 1, 1}, false, true, 0});

    SliceGeometry g;
    g.width = 8;
    g.height = 6;
    g.origin = image.img()->pixelToWorld({0, 0, 0});
    g.du = image.img()->pixelToWorld({1, 0, 0}) - g.origin;
    g.dv = image.img()->pixelToWorld({0, 1, 0}) - g.origin;
    const QImage out = SliceSampler::render({&image, &labels}, g, Qt::black, 0, 1);
    ASSERT_EQ(out.size(), QSize(8, 6));
    struct Case
    {
        int x, y;
        QRgb rgb;
    };
    const int g128 = 128, mixed = (128 * 255 / 2 + 64) / 255;  // grey under half green
    for (const Case &c : {Case{0, 0, qRgb(g128, g128, g128)}, Case{1, 1, qRgb(255, 0, 0)},
                          Case{3, 1, qRgb(g128, g128, g128)}}) {
        EXPECT_EQ(out.pixel(c.x, c.y), c.rgb) << c.x << "," << c.y;
    }
    const QRgb half = out.pixel(2, 1);
    EXPECT_NEAR(qRed(half), mixed, 1);
    EXPECT_NEAR(qGreen(half), mixed + 128, 1);
    EXPECT_NEAR(qBlue(half), mixed, 1);

    // Hiding the label map in 2D removes every colour.
    lc->setVisibility2d(false);
    const QImage hidden = SliceSampler::render({&image, &labels}, g, Qt::black, 0, 1);
    EXPECT_EQ(hidden.pixel(1, 1), qRgb(g128, g128, g128));
}

// The 2D view of a multi-frame image shows the focus frame.
TEST(SliceSamplerFrames, TwoDimensionalViewShowsTheFocusFrame)
{
    SharedImageSet set;
    for (int f = 0; f < 12; ++f) {
        auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 10, 7, 1));
        mem->fill(uint8_t(f * 20));
        set.add(std::make_shared<SharedImage>(std::move(mem)));
    }
    auto *options = set.components().getOrCreate<DisplayOptions2d>();
    options->setWindow(255);
    options->setLevel(127.5);
    RadiologyDisplay display;
    display.resize({300, 200});
    display.showData(&set);
    display.view2D().fitToData();
    for (int focus : {0, 7, 11}) {
        set.selection().setFocus(focus);
        GL::DrawLog log;
        display.render(log);
        const Testing::DrawLogInspector inspector(log);
        EXPECT_EQ(inspector.viewNames(), std::vector<std::string>{"2D"});
        const QRect vp = display.view2D().viewport();
        EXPECT_EQ(qRed(inspector.slicePixel("2D", vp.width() / 2, vp.height() / 2)), focus * 20)
            << "focus " << focus;
    }
}

// Window and level map stored values linearly onto grey, clamped at both ends; the opacity of
// the display options premultiplies the colour.
TEST(SliceSamplerWindowLevel, MapsValuesAndOpacity)
{
    ImageDescriptor d(PixelType::Int16, 5, 1, 1);
    auto mem = TypedImage<int16_t>::zeros(d);
    const int16_t values[5] = {-1000, 0, 40, 80, 3000};
    for (int x = 0; x < 5; ++x)
        mem->at(x, 0, 0) = values[x];
    SharedImage image(std::move(mem));
    SliceGeometry g;
    g.width = 5;
    g.height = 1;
    g.origin = image.pixelToWorld({0, 0, 0});
    g.du = image.pixelToWorld({1, 0, 0}) - g.origin;
    g.dv = image.pixelToWorld({0, 1, 0}) - g.origin;
    struct Case
    {
        double alpha;
        int expected[5];
    };
    for (const Case &c : {Case{1.0, {0, 0, 128, 255, 255}}, Case{0.5, {0, 0, 64, 128, 128}}}) {
        std::vector<uint32_t> out(5, 0u);
        SliceSampler::renderIntensity(image, g, {0.0, 80.0, c.alpha, 0}, out.data(), 1);
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(int(qAlpha(out[size_t(x)])), c.alpha == 1.0 ? 255 : 128);
            EXPECT_NEAR(int(qRed(out[size_t(x)])), c.expected[x], 1) << x << " alpha " << c.alpha;
        }
    }
}
