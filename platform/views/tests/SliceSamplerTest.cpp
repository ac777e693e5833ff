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

#include <algorithm>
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

namespace {

/// A volume with irregular values and a label map on its grid with two blobs, for comparing
/// the row kernels with the definition of a pixel.
struct LabelledVolume
{
    static constexpr int X = 70, Y = 40, Z = 30;
    SharedImage image{TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, X, Y, Z))};
    SharedImage labels{TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, X, Y, Z))};
    LabelColorTable colors = LabelColorTable(256, 0u);

    LabelledVolume()
    {
        auto *v = static_cast<TypedImage<int16_t> *>(image.mem());
        auto *l = static_cast<TypedImage<uint8_t> *>(labels.mem());
        for (int z = 0; z < Z; ++z)
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x) {
                    v->at(x, y, z) = int16_t((x * 37 + y * 91 + z * 53) % 400 - 100);
                    const int d1 = (x - 20) * (x - 20) + (y - 20) * (y - 20) + (z - 15) * (z - 15);
                    const int d2 = (x - 50) * (x - 50) + (y - 12) * (y - 12) + (z - 8) * (z - 8);
                    l->at(x, y, z) = d1 < 64 ? 1 : (d2 < 30 ? 2 : 0);
                }
        colors[1] = 0xffff0000u;  // opaque red
        colors[2] = 0x80008000u;  // half-transparent green, premultiplied
    }

    /// The voxel nearest to a world point in `r`; false when the point lies beyond half a
    /// voxel outside the volume (image and labels share the grid).
    bool nearestVoxel(const Eigen::Vector3d &world, int r[3]) const
    {
        const Eigen::Vector3d p = image.worldToPixel(world);
        const int n[3] = {X, Y, Z};
        for (int a = 0; a < 3; ++a) {
            if (p[a] < -0.5 || p[a] >= n[a] - 0.5)
                return false;
            r[a] = int(std::floor(p[a] + 0.5));
        }
        return true;
    }

    /// The pixel from the definition: the image at the pixel centre through the window, the
    /// label of the nearest voxel over it.
    uint32_t expected(const Eigen::Vector3d &world, int interpolation) const
    {
        const Eigen::Vector3d p = image.worldToPixel(world);
        const int n[3] = {X, Y, Z};
        int r[3];
        if (!nearestVoxel(world, r))
            return 0u;
        const auto *v = static_cast<const TypedImage<int16_t> *>(image.mem());
        double value = v->at(r[0], r[1], r[2]);
        if (interpolation == 1) {
            double c[3], f[3];
            int i0[3];
            for (int a = 0; a < 3; ++a) {
                c[a] = std::clamp(p[a], 0.0, n[a] - 1.0);
                i0[a] = std::min(int(std::floor(c[a])), n[a] - 2);
                f[a] = c[a] - i0[a];
            }
            value = 0.0;
            for (int k = 0; k < 8; ++k) {
                const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
                value += (dx ? f[0] : 1 - f[0]) * (dy ? f[1] : 1 - f[1]) * (dz ? f[2] : 1 - f[2])
                         * v->at(i0[0] + dx, i0[1] + dy, i0[2] + dz);
            }
        }
        const int grey
            = int(std::clamp(std::floor((value + 100.0) / 400.0 * 255.0 + 0.5), 0.0, 255.0));
        const uint32_t base = 0xff000000u | uint32_t(grey) * 0x010101u;
        const int label
            = static_cast<const TypedImage<uint8_t> *>(labels.mem())->at(r[0], r[1], r[2]);
        if (label == 1)
            return colors[1];
        if (label == 2) {
            const auto mix = [&](int shift) {
                const int under = int((base >> shift) & 0xff);
                return uint32_t(int((colors[2] >> shift) & 0xff) + (under * 127 + 127) / 255);
            };
            return 0xff000000u | (mix(16) << 16) | (mix(8) << 8) | mix(0);
        }
        return base;
    }
};

/// Plane axes (columns: right, down, normal) of a sagittal plane and of one turned about an
/// oblique axis, so that all three voxel indices change along its rows.
Eigen::Matrix3d sagittalAxes()
{
    Eigen::Matrix3d a;
    a << 0, 0, -1, 1, 0, 0, 0, -1, 0;
    return a;
}

Eigen::Matrix3d obliqueAxes()
{
    return Eigen::AngleAxisd(0.5, Eigen::Vector3d(1, 1, 0.3).normalized()).toRotationMatrix();
}

SliceGeometry planeThrough(const SharedImage &image, const Eigen::Matrix3d &axes, double pixel)
{
    SliceGeometry g;
    g.width = 90;
    g.height = 80;
    g.du = axes.col(0) * pixel;
    g.dv = axes.col(1) * pixel;
    g.origin = image.pixelToWorld({22.3, 19.7, 14.6}) - 45 * g.du - 40 * g.dv;
    return g;
}

}  // namespace

// The row kernels (copies along voxel rows, whole-voxel linear steps, prefetching, the label row
// index, bands on several threads) give every pixel of axis-aligned and oblique planes exactly
// what the definition says, with the label map on the image's grid blended in.
TEST(SliceSamplerKernels, PlanesMatchThePixelDefinitionWithLabels)
{
    const LabelledVolume vol;
    const Eigen::Matrix3d sagittal = sagittalAxes();
    const Eigen::Matrix3d oblique = obliqueAxes();
    struct Plane
    {
        const char *name;
        Eigen::Matrix3d axes;
        double pixel;
    };
    for (const Plane &plane :
         {Plane{"axial", Eigen::Matrix3d::Identity(), 1.0}, Plane{"sagittal", sagittal, 1.0},
          Plane{"axial zoomed", Eigen::Matrix3d::Identity(), 0.37},
          Plane{"oblique", oblique, 0.8}}) {
        const SliceGeometry g = planeThrough(vol.image, plane.axes, plane.pixel);
        for (int interpolation : {0, 1}) {
            for (int threads : {1, 3}) {
                std::vector<uint32_t> out(size_t(g.width * g.height), 0u);
                SliceSampler::renderIntensityWithLabels(vol.image, vol.labels, g,
                                                        {-100.0, 300.0, 1.0, interpolation},
                                                        vol.colors, out.data(), threads);
                int wrong = 0, labelled = 0;
                for (int j = 0; j < g.height; ++j)
                    for (int i = 0; i < g.width; ++i) {
                        const uint32_t want = vol.expected(g.pixelCenter(i, j), interpolation);
                        const uint32_t got = out[size_t(j * g.width + i)];
                        labelled += want == vol.colors[1];
                        const int tolerance = interpolation == 0 ? 0 : 1;
                        for (int shift : {0, 8, 16, 24})
                            if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff))
                                > tolerance) {
                                if (++wrong < 4)
                                    ADD_FAILURE()
                                        << plane.name << " interpolation " << interpolation
                                        << " threads " << threads << " pixel " << i << "," << j
                                        << std::hex << " got " << got << " want " << want;
                                break;
                            }
                    }
                EXPECT_EQ(wrong, 0) << plane.name;
                EXPECT_GT(labelled, 20) << plane.name;
            }
        }
    }
}

// Labels written after a plane was drawn show in the next drawing, whether the writer names
// the box it changed or not.
TEST(SliceSamplerKernels, NewLabelsShowAfterEitherKindOfWrite)
{
    LabelledVolume vol;
    const Eigen::Matrix3d sagittal = sagittalAxes();
    const SliceGeometry g = planeThrough(vol.image, sagittal, 1.0);
    const auto draw = [&] {
        std::vector<uint32_t> out(size_t(g.width * g.height), 0u);
        SliceSampler::renderIntensityWithLabels(vol.image, vol.labels, g, {-100.0, 300.0, 1.0, 0},
                                                vol.colors, out.data(), 2);
        return out;
    };
    const auto pixelOf = [&](const std::vector<uint32_t> &out, const Eigen::Vector3d &voxel) {
        const Eigen::Vector3d w = vol.image.pixelToWorld(voxel) - g.origin;
        const int i = int(std::lround(w.dot(g.du) / g.du.squaredNorm()));
        const int j = int(std::lround(w.dot(g.dv) / g.dv.squaredNorm()));
        return out[size_t(j * g.width + i)];
    };
    const Eigen::Vector3d a(22, 35, 25), b(22, 3, 2);  // on the plane, in label-free rows
    EXPECT_NE(pixelOf(draw(), a), vol.colors[1]);
    auto *boxed = static_cast<TypedImage<uint8_t> *>(vol.labels.mem({22, 35, 25}, {22, 35, 25}));
    boxed->at(22, 35, 25) = 1;
    EXPECT_EQ(pixelOf(draw(), a), vol.colors[1]);
    static_cast<TypedImage<uint8_t> *>(vol.labels.mem())->at(22, 3, 2) = 1;
    vol.labels.setDirtyMem();
    EXPECT_EQ(pixelOf(draw(), b), vol.colors[1]);
}

// A label map known to be zero (not read while it is) shows no label, and labels written into it
// later show, whether the writer names the box it changed or not.
TEST(SliceSamplerKernels, LabelsWrittenIntoAMapKnownToBeZeroShow)
{
    LabelledVolume vol;
    const std::unique_ptr<SharedImage> labels
        = SharedImage::zeros(vol.labels.mem()->descriptor(), vol.labels.matrix());
    ASSERT_TRUE(labels->isKnownZero());
    const SliceGeometry g = planeThrough(vol.image, sagittalAxes(), 1.0);
    const auto draw = [&] {
        std::vector<uint32_t> out(size_t(g.width * g.height), 0u);
        SliceSampler::renderIntensityWithLabels(vol.image, *labels, g, {-100.0, 300.0, 1.0, 0},
                                                vol.colors, out.data(), 2);
        return out;
    };
    const auto indexOf = [&](const Eigen::Vector3d &voxel) {
        const Eigen::Vector3d w = vol.image.pixelToWorld(voxel) - g.origin;
        const int i = int(std::lround(w.dot(g.du) / g.du.squaredNorm()));
        const int j = int(std::lround(w.dot(g.dv) / g.dv.squaredNorm()));
        return size_t(j * g.width + i);
    };
    const auto sampled = [&](QRect &bounds) {
        std::vector<uint16_t> out(size_t(g.width * g.height), 7);
        bounds = QRect(1, 2, 3, 4);
        const bool any = SliceSampler::sampleLabels(*labels, g, out.data(), 2, &bounds);
        return std::make_pair(any, out);
    };
    QRect bounds;
    const auto [anyBefore, before] = sampled(bounds);
    EXPECT_FALSE(anyBefore);
    EXPECT_TRUE(bounds.isEmpty());
    EXPECT_EQ(std::count(before.begin(), before.end(), uint16_t(0)), long(before.size()));
    const std::vector<uint32_t> first = draw();
    EXPECT_EQ(std::count(first.begin(), first.end(), vol.colors[1]), 0);

    const Eigen::Vector3d a(22, 35, 25), b(22, 3, 2);  // both on the plane
    static_cast<TypedImage<uint8_t> *>(labels->mem({22, 35, 25}, {22, 35, 25}))->at(22, 35, 25) = 1;
    EXPECT_FALSE(labels->isKnownZero());
    EXPECT_EQ(draw()[indexOf(a)], vol.colors[1]);
    static_cast<TypedImage<uint8_t> *>(labels->mem())->at(22, 3, 2) = 1;
    labels->setDirtyMem();
    const std::vector<uint32_t> last = draw();
    EXPECT_EQ(last[indexOf(a)], vol.colors[1]);
    EXPECT_EQ(last[indexOf(b)], vol.colors[1]);
    const auto [anyAfter, after] = sampled(bounds);
    EXPECT_TRUE(anyAfter);
    EXPECT_EQ(after[indexOf(a)], 1);
    EXPECT_EQ(after[indexOf(b)], 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), uint16_t(1)), 2);
}

// When the back-end colours label maps itself, slice views record each label map as a layer
// of label values with its colours; composed over the image it shows what the blended slice
// shows, pixel for pixel.
TEST(SliceSamplerKernels, LabelLayersShowWhatTheBlendedSliceShows)
{
    auto image = obliqueVolume();
    ImageDescriptor ld(PixelType::UInt8, W, H, S);
    ld.setSpacing(kSpacing, true);
    auto labelMem = TypedImage<uint8_t>::zeros(ld);
    for (int z = 4; z < 12; ++z)
        for (int y = 6; y < 18; ++y)
            for (int x = 5; x < 15; ++x)
                labelMem->at(x, y, z) = uint8_t(1 + (x + y + z) % 3);
    SharedImageSet labels(std::make_shared<SharedImage>(std::move(labelMem)));
    labels.setMatrix(obliqueMatrix());
    labels.setModality(Modality::Label);
    auto *lc = labels.components().getOrCreate<LabelDataComponent>();
    lc->setLabelConfig(1, {"red", {1, 0, 0, 1}, true, true, 0});
    lc->setLabelConfig(2, {"green", {0, 1, 0, 0.4}, true, true, 0});
    lc->setLabelConfig(3, {"hidden", {0, 0, 1, 1}, false, true, 0});
    RadiologyDisplay display;
    display.resize({400, 300});
    display.showData(image.get());
    display.showData(&labels);
    for (int v = 0; v < 3; ++v)
        display.sliceView(v).fitToData();
    GL::DrawLog blended, layered;
    layered.setLabelLayers(true);
    display.render(blended);
    display.render(layered);
    const Testing::DrawLogInspector a(blended), b(layered);
    int labelled = 0;
    for (int v = 0; v < 3; ++v) {
        const std::string name = display.sliceView(v).name();
        ASSERT_EQ(b.items(name, "labels").size(), 1u) << name;
        EXPECT_TRUE(a.items(name, "labels").empty()) << name;
        const QRect vp = display.sliceView(v).viewport();
        int wrong = 0;
        for (int y = 0; y < vp.height(); ++y)
            for (int x = 0; x < vp.width(); ++x) {
                const QRgb want = a.slicePixel(name, x, y), got = b.slicePixel(name, x, y);
                labelled += qRed(want) != qGreen(want);
                wrong += std::abs(qRed(want) - qRed(got)) > 1
                         || std::abs(qGreen(want) - qGreen(got)) > 1
                         || std::abs(qBlue(want) - qBlue(got)) > 1 || qAlpha(want) != qAlpha(got);
            }
        EXPECT_EQ(wrong, 0) << name;
    }
    EXPECT_GT(labelled, 200);
}

// Label layers hold each pixel's nearest label whether the map is read through its row index
// (8-bit) or voxel by voxel (16-bit), and their bounds are the tight box of the labelled pixels:
// empty for a plane that meets no label.
TEST(SliceSamplerKernels, SampledLabelsAndTheirBoundsMatchTheDefinition)
{
    const LabelledVolume vol;
    using V = LabelledVolume;
    const auto *narrow = static_cast<const TypedImage<uint8_t> *>(vol.labels.mem());
    auto wideMem
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, V::X, V::Y, V::Z));
    for (size_t i = 0; i < size_t(V::X * V::Y * V::Z); ++i)
        wideMem->pointer()[i] = uint16_t(narrow->pointer()[i] * 300);
    const SharedImage wide(std::move(wideMem));
    const Eigen::Matrix3d sagittal = sagittalAxes();
    const Eigen::Matrix3d oblique = obliqueAxes();
    struct Plane
    {
        const char *name;
        Eigen::Matrix3d axes;
        double zShift;  // voxels along z from the planes through the blobs
    };
    for (const Plane &plane : {Plane{"axial", Eigen::Matrix3d::Identity(), 0.0},
                               Plane{"sagittal", sagittal, 0.0}, Plane{"oblique", oblique, 0.0},
                               Plane{"axial clear of labels", Eigen::Matrix3d::Identity(), 13.4}}) {
        SliceGeometry g = planeThrough(vol.image, plane.axes, 0.93);  // no centre on a tie
        g.origin.z() += plane.zShift;
        QRect want;
        std::vector<uint16_t> expected(size_t(g.width * g.height), 0);
        for (int j = 0; j < g.height; ++j)
            for (int i = 0; i < g.width; ++i) {
                int r[3];
                if (!vol.nearestVoxel(g.pixelCenter(i, j), r) || narrow->at(r[0], r[1], r[2]) == 0)
                    continue;
                expected[size_t(j * g.width + i)] = narrow->at(r[0], r[1], r[2]);
                want |= QRect(i, j, 1, 1);
            }
        EXPECT_EQ(want.isEmpty(), plane.zShift != 0.0) << plane.name;
        for (const SharedImage *map : {&vol.labels, &wide})
            for (int threads : {1, 3}) {
                std::vector<uint16_t> out(expected.size(), 7);
                QRect bounds(1, 2, 3, 4);
                const bool any = SliceSampler::sampleLabels(*map, g, out.data(), threads, &bounds);
                const int scale = map == &wide ? 300 : 1;
                int wrong = 0;
                for (size_t k = 0; k < out.size(); ++k)
                    wrong += out[k] != expected[k] * scale;
                const std::string what = std::string(plane.name) + (map == &wide ? " 16" : " 8")
                                         + "-bit, threads " + std::to_string(threads);
                EXPECT_EQ(wrong, 0) << what;
                EXPECT_EQ(bounds, want) << what;
                EXPECT_EQ(any, !want.isEmpty()) << what;
            }
    }
}

// A label map wider than the row index's 16-bit spans (a long 2D strip) still shows labels past
// x = 65535 on a plane whose rows run across its voxel rows.
TEST(SliceSamplerKernels, LabelsPastTheSixteenBitSpanOfAWideMapShow)
{
    constexpr int kWidth = 70000;
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kWidth, 4, 1));
    mem->at(69000, 2, 0) = 1;
    mem->at(10, 1, 0) = 1;
    const SharedImage labels(std::move(mem));
    // Pixel rows run along y, one pixel row per voxel column x.
    SliceGeometry g;
    g.width = 4;
    g.height = kWidth;
    g.du = labels.pixelToWorld({0, 1, 0}) - labels.pixelToWorld({0, 0, 0});
    g.dv = labels.pixelToWorld({1, 0, 0}) - labels.pixelToWorld({0, 0, 0});
    g.origin = labels.pixelToWorld({0, 0, 0});
    std::vector<uint16_t> out(size_t(g.width) * size_t(g.height), 0);
    QRect bounds;
    ASSERT_TRUE(SliceSampler::sampleLabels(labels, g, out.data(), 2, &bounds));
    EXPECT_EQ(out[size_t(69000) * 4 + 2], 1);
    EXPECT_EQ(out[size_t(10) * 4 + 1], 1);
    EXPECT_EQ(bounds, QRect(1, 10, 2, 68991));
}

// Clearing each row as it is drawn gives the picture of drawing over a buffer filled with that
// colour beforehand, on every kernel (rows, per point, fused with labels) and for pixels off the
// volume, whatever the buffer held.
TEST(SliceSamplerKernels, RowsClearedWhileDrawnMatchAPrefilledBuffer)
{
    const LabelledVolume vol;
    const Eigen::Matrix3d oblique = obliqueAxes();
    const SliceGeometry g = planeThrough(vol.image, oblique, 1.0);  // partly off the volume
    struct Case
    {
        const char *name;
        IntensityMapping mapping;
    };
    IntensityMapping translucent{-100.0, 300.0, 0.6, 0}, additive{-100.0, 300.0, 1.0, 1, 1};
    for (const Case &c :
         {Case{"nearest", {-100.0, 300.0, 1.0, 0}}, Case{"linear", {-100.0, 300.0, 1.0, 1}},
          Case{"cubic", {-100.0, 300.0, 1.0, 2}}, Case{"translucent", translucent},
          Case{"additive", additive}})
        for (bool withLabels : {false, true})
            for (int threads : {1, 3}) {
                const uint32_t background = 0x80402010u;
                const auto draw = [&](const IntensityMapping &m, uint32_t initial) {
                    std::vector<uint32_t> out(size_t(g.width * g.height), initial);
                    if (withLabels)
                        SliceSampler::renderIntensityWithLabels(vol.image, vol.labels, g, m,
                                                                vol.colors, out.data(), threads);
                    else
                        SliceSampler::renderIntensity(vol.image, g, m, out.data(), threads);
                    return out;
                };
                IntensityMapping clearing = c.mapping;
                clearing.clearTo = background;
                EXPECT_EQ(draw(clearing, 0xdeadbeefu), draw(c.mapping, background))
                    << c.name << (withLabels ? " with labels" : "") << " threads " << threads;
            }
}
