// Sampling and drawing modes of the slice sampler beyond nearest and linear: cubic
// interpolation, additive blending, masks and deformations.
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/Deformation.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/SliceSampler.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

/// The pixel grid of an image's own voxels (2D images and the first slice of volumes).
SliceGeometry voxelGrid(const SharedImage &image, double step = 1.0)
{
    SliceGeometry g;
    g.width = int(image.descriptor().width / step);
    g.height = image.descriptor().height;
    g.origin = image.pixelToWorld({0, 0, 0});
    g.du = (image.pixelToWorld({1, 0, 0}) - g.origin) * step;
    g.dv = image.pixelToWorld({0, 1, 0}) - g.origin;
    return g;
}

std::unique_ptr<SharedImageSet> uniformImage(int width, int height, uint8_t value)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, width, height, 1));
    mem->fill(value);
    auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
    auto *o = set->components().getOrCreate<DisplayOptions2d>();
    o->setWindow(255);
    o->setLevel(127.5);
    return set;
}

/// Moves every world point by a fixed offset.
class ShiftDeformation final : public Deformation
{
public:
    explicit ShiftDeformation(Eigen::Vector3d shift)
        : m_shift(std::move(shift))
    {
    }
    Eigen::Vector3d apply(const Eigen::Vector3d &world) const override { return world + m_shift; }
    std::unique_ptr<Deformation> clone() const override
    {
        return std::make_unique<ShiftDeformation>(m_shift);
    }

private:
    Eigen::Vector3d m_shift;
};

}  // namespace

// Cubic sampling keeps the voxel values at their centres and follows a quadratic exactly
// between them, where linear sampling cuts the corner; the view draws what it samples.
TEST(SliceSamplerCubic, KeepsVoxelValuesAndFollowsCurves)
{
    ImageDescriptor d(PixelType::Float, 12, 3, 1);
    auto mem = TypedImage<float>::zeros(d);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            mem->at(x, y, 0) = float(x * x);
    SharedImage image(std::move(mem));
    const SliceGeometry g = voxelGrid(image, 0.25);  // four samples per voxel
    std::vector<float> cubic(size_t(g.width * g.height)), linear(cubic.size());
    SliceSampler::sampleValues(image, g, 2, cubic.data());
    SliceSampler::sampleValues(image, g, 1, linear.data());
    for (int i = 4; i < 36; ++i) {  // away from the edges, where neighbours repeat
        const double x = i * 0.25;
        EXPECT_NEAR(cubic[size_t(g.width + i)], x * x, 1e-3) << "x " << x;
        if (i % 4 != 0) {
            EXPECT_GT(linear[size_t(g.width + i)], x * x + 0.01) << "x " << x;
        }
    }
    std::vector<uint32_t> out(cubic.size(), 0u);
    SliceSampler::renderIntensity(image, g, {0.0, 100.0, 1.0, 2}, out.data(), 2);
    EXPECT_EQ(out[size_t(g.width + 22)] & 0xff, uint32_t(std::lround(5.5 * 5.5 * 2.55)));
}

// Additive blending adds each image's colour onto what lies beneath (saturating); alpha-over
// covers it.
TEST(SliceSamplerBlending, AdditiveAddsAndSaturates)
{
    struct Case
    {
        uint8_t below, above;
        int blending;
        int grey;
    };
    for (const Case &c : {Case{100, 80, 0, 80}, Case{100, 80, 1, 180}, Case{200, 100, 1, 255}}) {
        const auto below = uniformImage(4, 3, c.below);
        const auto above = uniformImage(4, 3, c.above);
        const QImage out = SliceSampler::render(
            {below.get(), above.get()}, voxelGrid(*below->img()), Qt::black, 0, 1, c.blending);
        EXPECT_EQ(out.pixel(2, 1), qRgb(c.grey, c.grey, c.grey))
            << int(c.below) << " + " << int(c.above) << " blending " << c.blending;
    }
}

// The masking mode of the display options decides how the voxels cut away by the frame's mask
// are drawn: as usual, not at all, tinted with half the masking colour, or in that colour.
TEST(SliceSamplerMasking, ModesDrawTheVoxelsOutsideTheMask)
{
    const auto set = uniformImage(6, 2, 100);
    auto mask = std::make_shared<CroppingMask>(6, 2, 1);
    mask->setBorder({1, 0, 0}, {2, 0, 0});  // x = 1 .. 3 inside
    set->img()->setMask(mask);
    auto *options = set->components().get<DisplayOptions2d>();
    options->setMaskingColor({1.0, 0.0, 0.0, 1.0});
    const QRgb grey = qRgb(100, 100, 100), blue = qRgb(0, 0, 255);
    const QRgb tinted
        = qRgb(128 + (100 * 127 + 127) / 255, (100 * 127 + 127) / 255, (100 * 127 + 127) / 255);
    struct Case
    {
        DisplayOptions2d::MaskingMode mode;
        QRgb outside;
    };
    for (const Case &c :
         {Case{DisplayOptions2d::Off, grey}, Case{DisplayOptions2d::ClipOutside, blue},
          Case{DisplayOptions2d::TintOutside, tinted},
          Case{DisplayOptions2d::FillOutside, qRgb(255, 0, 0)}}) {
        options->setMaskingMode(c.mode);
        for (int interpolation : {0, 1}) {
            const QImage out = SliceSampler::render({set.get()}, voxelGrid(*set->img()),
                                                    QColor(blue), interpolation, 1);
            SCOPED_TRACE("mode " + std::to_string(int(c.mode)) + " interpolation "
                         + std::to_string(interpolation));
            for (int x : {0, 4, 5}) {
                const QRgb got = out.pixel(x, 1);
                EXPECT_NEAR(qRed(got), qRed(c.outside), 1) << x;
                EXPECT_NEAR(qGreen(got), qGreen(c.outside), 1) << x;
                EXPECT_NEAR(qBlue(got), qBlue(c.outside), 1) << x;
            }
            for (int x : {1, 3})
                EXPECT_EQ(out.pixel(x, 1), grey) << x;
        }
    }
}

// A frame with a deformation shows at p its data from p + d(p), image and label map alike.
TEST(SliceSamplerDeformation, PixelsShowTheDataTheDeformationPointsAt)
{
    ImageDescriptor d(PixelType::UInt8, 10, 4, 1);
    d.setSpacing({0.5, 0.5, 1.0}, true);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 4; ++y)
            mem->at(x, y, 0) = uint8_t(20 * x);
    SharedImage image(std::move(mem));
    const SliceGeometry g = voxelGrid(image);
    image.setDeformation(std::make_shared<ShiftDeformation>(image.pixelToWorld({3, 0, 0})
                                                            - image.pixelToWorld({0, 0, 0})));
    for (int interpolation : {0, 1, 2}) {
        std::vector<float> values(size_t(g.width * g.height));
        SliceSampler::sampleValues(image, g, interpolation, values.data());
        EXPECT_EQ(values[size_t(g.width + 2)], 100.0f) << interpolation;        // voxel 5
        EXPECT_TRUE(std::isnan(values[size_t(g.width + 8)])) << interpolation;  // beyond the end
    }
    std::vector<uint32_t> out(size_t(g.width * g.height), 0u);
    SliceSampler::renderIntensity(image, g, {0.0, 255.0, 1.0, 0}, out.data(), 1);
    EXPECT_EQ(out[size_t(g.width + 2)], 0xff646464u);

    auto labelMem = TypedImage<uint8_t>::zeros(d);
    labelMem->at(6, 1, 0) = 1;
    SharedImage labels(std::move(labelMem));
    labels.setDeformation(image.deformation());
    LabelColorTable colors(256, 0u);
    colors[1] = 0xff00ff00u;
    std::fill(out.begin(), out.end(), 0xff000000u);
    SliceSampler::renderLabels(labels, g, colors, out.data(), 1);
    EXPECT_EQ(out[size_t(g.width + 3)], 0xff00ff00u);
    EXPECT_EQ(out[size_t(g.width + 6)], 0xff000000u);
}

// Grey rows along the voxel rows (axial and coronal planes, volumes and 2D images, element types
// of every width) show exactly the linear samples the sampler reports for the same plane, in the
// volume's interior and where a row runs out of it; sagittal rows of nearest samples too.
TEST(SliceSamplerRows, GreyRowsShowExactlyTheSampledValues)
{
    struct Case
    {
        const char *name;
        PixelType type;
        int slices;
        Eigen::Vector3d du, dv;
        int interpolation;
    };
    const Eigen::Vector3d x(1, 0, 0), y(0, 1, 0), z(0, 0, -1);
    const Case cases[] = {
        {"axial int16", PixelType::Int16, 9, x, y, 1},
        {"coronal int16", PixelType::Int16, 9, x, z, 1},
        {"axial uint8", PixelType::UInt8, 9, x, y, 1},
        {"axial float", PixelType::Float, 9, x, y, 1},
        {"coronal double", PixelType::Double, 9, x, z, 1},
        {"2D image int32", PixelType::Int32, 1, x, y, 1},
        {"sagittal int16 nearest", PixelType::Int16, 9, y, z, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescriptor d(c.type, 37, 11, c.slices);
        auto mem = MemImage::create(d);
        for (int k = 0; k < c.slices; ++k)
            for (int j = 0; j < 11; ++j)
                for (int i = 0; i < 37; ++i)
                    mem->setValueAt(i, j, k, 0, (i * 37 + j * 101 + k * 53) % 250);
        SharedImage image(std::move(mem));
        // Unit steps at fractional offsets on every axis; the grid overhangs the volume by a
        // few pixels on each side, so rows start and end outside it.
        SliceGeometry g;
        g.width = 45;
        g.height = 15;
        g.du = c.du;
        g.dv = c.dv;
        g.origin
            = image.pixelToWorld({0.3, 0.45, c.slices > 1 ? 4.2 : 0.0}) - 4.0 * c.du - 2.0 * c.dv;
        std::vector<float> values(size_t(g.width * g.height));
        SliceSampler::sampleValues(image, g, c.interpolation, values.data());
        const IntensityMapping mapping{-3.0, 260.0, 1.0, c.interpolation};
        for (int threads : {1, 2}) {
            std::vector<uint32_t> out(values.size(), 0u);
            SliceSampler::renderIntensity(image, g, mapping, out.data(), threads);
            int wrong = 0, inside = 0;
            for (size_t p = 0; p < values.size(); ++p) {
                uint32_t want = 0u;
                if (!std::isnan(values[p])) {
                    ++inside;
                    const float grey
                        = (values[p] - float(mapping.lo)) * float(255.0 / (mapping.hi - mapping.lo))
                          + 0.5f;
                    const uint32_t level
                        = grey <= 0.0f ? 0u : (grey >= 255.0f ? 255u : uint32_t(grey));
                    want = 0xff000000u | level * 0x010101u;
                }
                if (out[p] != want && ++wrong < 4)
                    ADD_FAILURE() << "pixel " << p << std::hex << " got " << out[p] << " want "
                                  << want;
            }
            EXPECT_EQ(wrong, 0) << "threads " << threads;
            EXPECT_GT(inside, 60);
        }
    }
}

// Nearest rows that cross the voxel rows along one axis (sagittal planes, and rows that step
// through the slices), long enough that the sampler fetches voxels well ahead of the one it
// reads: every pixel shows its nearest voxel, forwards and backwards, zoomed in and out, for
// element types of several widths, on one thread and on several (where a band's last row has
// no next row to fetch ahead). Steps are multiples of 1/8 voxel and offsets keep every pixel
// centre clear of the midpoints between voxels, so the nearest voxel is never a tie.
TEST(SliceSamplerRows, LongNearestRowsAcrossVoxelRowsShowTheNearestVoxel)
{
    struct Case
    {
        const char *name;
        PixelType type;
        int width;               // voxels along x; the other axes are 150 × 130
        Eigen::Vector3d du, dv;  // in voxels
    };
    const Eigen::Vector3d x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const Case cases[] = {
        {"along y, int16", PixelType::Int16, 40, y, -z},
        {"along y backwards, int16", PixelType::Int16, 40, -y, z},
        {"along y zoomed in, int16", PixelType::Int16, 40, 0.375 * y, -0.375 * z},
        {"along y zoomed out, int16", PixelType::Int16, 40, 2.25 * y, -2.25 * z},
        {"along y, uint8", PixelType::UInt8, 70, y, -z},
        {"along z, int16", PixelType::Int16, 40, z, y},
        {"along z backwards zoomed, float", PixelType::Float, 20, -0.625 * z, x},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n[3] = {c.width, 150, 130};
        auto mem = MemImage::create(ImageDescriptor(c.type, n[0], n[1], n[2]));
        const auto valueAt = [](int i, int j, int k) { return (i * 37 + j * 91 + k * 53) % 250; };
        for (int k = 0; k < n[2]; ++k)
            for (int j = 0; j < n[1]; ++j)
                for (int i = 0; i < n[0]; ++i)
                    mem->setValueAt(i, j, k, 0, valueAt(i, j, k));
        SharedImage image(std::move(mem));
        // Rows of 420 pixels overhang the volume at both ends.
        SliceGeometry g;
        g.width = 420;
        g.height = 60;
        const Eigen::Vector3d o = image.pixelToWorld({0, 0, 0});
        g.du = image.pixelToWorld(c.du) - o;
        g.dv = image.pixelToWorld(c.dv) - o;
        g.origin = image.pixelToWorld({n[0] * 0.43 + 0.3, n[1] / 2 + 0.21, n[2] / 2 + 0.17})
                   - 210.0 * g.du - 30.0 * g.dv;
        const IntensityMapping mapping{-3.0, 260.0, 1.0, 0};
        for (int threads : {1, 3}) {
            std::vector<uint32_t> out(size_t(g.width * g.height), 0u);
            SliceSampler::renderIntensity(image, g, mapping, out.data(), threads);
            int wrong = 0, inside = 0;
            for (int j = 0; j < g.height; ++j)
                for (int i = 0; i < g.width; ++i) {
                    const Eigen::Vector3d p = image.worldToPixel(g.pixelCenter(i, j));
                    uint32_t want = 0u;
                    if (p.x() >= -0.5 && p.x() < n[0] - 0.5 && p.y() >= -0.5 && p.y() < n[1] - 0.5
                        && p.z() >= -0.5 && p.z() < n[2] - 0.5) {
                        ++inside;
                        const int v
                            = valueAt(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)),
                                      int(std::floor(p.z() + 0.5)));
                        const float grey = (float(v) - float(mapping.lo))
                                               * float(255.0 / (mapping.hi - mapping.lo))
                                           + 0.5f;
                        want = 0xff000000u | (grey >= 255.0f ? 255u : uint32_t(grey)) * 0x010101u;
                    }
                    const uint32_t got = out[size_t(j * g.width + i)];
                    if (got != want && ++wrong < 4)
                        ADD_FAILURE() << "threads " << threads << " pixel " << i << "," << j
                                      << std::hex << " got " << got << " want " << want;
                }
            EXPECT_EQ(wrong, 0) << "threads " << threads;
            EXPECT_GT(inside, 60 * 60) << "threads " << threads;
        }
    }
}
