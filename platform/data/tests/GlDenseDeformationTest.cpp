/*
 * Checks a deformation that moves points by offsets interpolated from a displacement field. One
 * test derives the field from a reference image and inspects its grid, pose and initial identity
 * state. The other hands over a small field with known offsets and compares apply() with results
 * worked out by hand. A field voxel holds three interleaved floats, the x, y and z offsets that
 * are added to the point.
 */
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

std::unique_ptr<SharedImage> uint8Image(int w, int h, int s, double spacing)
{
    ImageDescriptor d(PixelType::UInt8, w, h, s);
    d.setSpacing(Eigen::Vector3d::Constant(spacing), true);
    return std::make_unique<SharedImage>(TypedImage<uint8_t>::zeros(d));
}

TEST(GlDenseDeformationTest, FieldFromReferenceHalvesTheGridAndKeepsThePose)
{
    struct Case
    {
        const char *what;
        int w, h, s;
        int fw, fh, fs;
    };
    // Sizes are divided by the factor 2 and rounded down, so 41 slices give 20, but no size drops
    // below one voxel. The spacing doubles from 0.5 to 1.0 even along an axis that stays at one
    // voxel.
    const Case cases[] = {{"volume", 100, 80, 41, 50, 40, 20},
                          {"single_slice", 100, 100, 1, 50, 50, 1},
                          {"one_voxel", 1, 1, 1, 1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto reference = uint8Image(c.w, c.h, c.s, 0.5);
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(0, 3) = 12.0;
        reference->setMatrix(pose);
        const GlDenseDeformation deformation(reference.get(), 2);
        const ImageDescriptor &f = deformation.displacementField().descriptor();
        EXPECT_EQ(f.width, c.fw);
        EXPECT_EQ(f.height, c.fh);
        EXPECT_EQ(f.slices, c.fs);
        EXPECT_EQ(f.channels, 3);
        EXPECT_EQ(f.pixelType, PixelType::Float);
        EXPECT_DOUBLE_EQ(f.spacing.x(), 1.0);
        EXPECT_TRUE(deformation.displacementField().matrix().isApprox(pose));
        EXPECT_TRUE(deformation.isIdentity());
    }
}

TEST(GlDenseDeformationTest, ApplyInterpolatesTheFieldAndHoldsItBeyondTheEdge)
{
    // A 4x1x1 field of spacing 1 centred on the origin: voxel centres at x = -1.5 .. 1.5.
    ImageDescriptor d(PixelType::Float, 4, 1, 1, 3);
    auto field = std::make_unique<SharedImage>(TypedImage<float>::zeros(d));
    // Moving the unique_ptr below hands over ownership without relocating the image, so this
    // pointer still reaches the field's pixels for the later write.
    float *v = static_cast<TypedImage<float> *>(field->mem())->pointer();
    v[3 * 1 + 0] = 2.0f;  // voxel 1 (x = -0.5) moves by (2, 0, 0)
    v[3 * 2 + 1] = 4.0f;  // voxel 2 (x = 0.5) moves by (0, 4, 0)
    GlDenseDeformation deformation(std::move(field));

    struct Case
    {
        const char *what;
        double x;
        Eigen::Vector3d expected;
    };
    // At x = 0 the point lies midway between voxels 1 and 2, so it moves by half of each offset:
    // (1, 0, 0) + (0, 2, 0). The two edge voxels hold zero offsets, so points beyond them come
    // back unchanged.
    const Case cases[] = {
        {"voxel_centre", -0.5, {1.5, 0.0, 0.0}},
        {"between_centres", 0.0, {1.0, 2.0, 0.0}},
        {"zero_voxel", -1.5, {-1.5, 0.0, 0.0}},
        {"beyond_low_edge_holds_edge_value", -9.0, {-9.0, 0.0, 0.0}},
        {"beyond_high_edge_holds_edge_value", 9.0, {9.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Eigen::Vector3d got = deformation.apply({c.x, 0.0, 0.0});
        EXPECT_LT((got - c.expected).norm(), 1e-9) << got.transpose();
    }
    EXPECT_FALSE(deformation.isIdentity());

    // A clone keeps its own field.
    auto copy = deformation.clone();
    // Clearing the offset through the old pointer changes the original, which now leaves -0.5 in
    // place, while the clone still moves it to 1.5.
    v[3 * 1 + 0] = 0.0f;
    EXPECT_NEAR(copy->apply({-0.5, 0.0, 0.0}).x(), 1.5, 1e-9);
    EXPECT_NEAR(deformation.apply({-0.5, 0.0, 0.0}).x(), -0.5, 1e-9);
}

}  // namespace
