// Images in GPU memory and programs computed over their voxels, on a real OpenGL context.
#include <Quarvex/Core/Resource.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/GlDeformationField.h>
#include <Quarvex/GL/GlImage.h>
#include <Quarvex/GL/Program.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

using namespace Quarvex;

namespace {

// Set once in main before the tests run; the fixture reads it so that tests skip instead of
// failing where there is no display.
bool g_haveDisplay = false;

// Serves shader text from a map, so a test can enter a source under a name and have an
// ImageProgram built from that name. The registry is handed this object's address, so registration
// lasts exactly as long as the object does.
class TestShaders final : public Resource::Repository
{
public:
    // The transparent comparator lets find take a string_view without building a std::string
    // first.
    std::map<std::string, std::string, std::less<>> texts;
    TestShaders() { Resource::addRepository(this); }
    ~TestShaders() override { Resource::removeRepository(this); }
    std::string name() const override { return "Test"; }
    bool contains(const std::string_view &name) const override
    {
        return texts.find(name) != texts.end();
    }
    // An unknown name gives nullopt, which keeps a missing text apart from an empty one. The bytes
    // are copied, so changing texts later leaves a returned buffer as it was.
    std::optional<ByteBuffer> query(const std::string_view &name) const override
    {
        const auto it = texts.find(name);
        if (it == texts.end())
            return std::nullopt;
        return ByteBuffer(it->second.begin(), it->second.end());
    }
};

// Makes the context current before each test body; a skip in SetUp keeps the body from running.
// GoogleTest builds a new fixture per test, so shader texts entered by one test are gone in the
// next.
class GpuCompute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_haveDisplay)
            GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run";
        if (!GL::ContextManager::get().makeCurrent())
            GTEST_SKIP() << "no OpenGL 3.3 context on this display";
    }
    TestShaders shaders;
};

// The sizes are width, height, slices and channels. The zero fill matters: the partial download
// below recognises untouched pixels by it.
template <class T> std::unique_ptr<TypedImage<T>> image(int w, int h, int s, int c = 1)
{
    ImageDescriptor d(pixelTypeOf<T>(), w, h, s, c);
    return TypedImage<T>::zeros(d);
}

TEST_F(GpuCompute, ImagesGoUpAndComeBackUnchangedAlsoInPart)
{
    auto labels = image<uint8_t>(7, 5, 3);
    // The product wraps at 256, so element 7 holds 259 - 256 = 3. As 37 is odd, all 105 elements
    // differ and a misplaced one shows. Rows of 7 bytes also catch transfers that assume OpenGL's
    // default four-byte row alignment.
    for (std::size_t i = 0; i < labels->elements(); ++i)
        labels->pointer()[i] = uint8_t(i * 37);
    GlImage gpuLabels(labels->descriptor());
    ASSERT_TRUE(gpuLabels.isValid());
    ASSERT_TRUE(gpuLabels.upload(*labels));
    auto back = image<uint8_t>(7, 5, 3);
    ASSERT_TRUE(gpuLabels.download(*back));
    EXPECT_EQ(std::vector<uint8_t>(back->pointer(), back->pointer() + back->elements()),
              std::vector<uint8_t>(labels->pointer(), labels->pointer() + labels->elements()));

    auto field = image<float>(4, 3, 1, 3);
    // Multiples of a quarter are exact in a float, so the values can be compared with EXPECT_EQ
    // after the round trip.
    for (std::size_t i = 0; i < field->elements(); ++i)
        field->pointer()[i] = 0.25f * float(i) - 3.0f;
    GlImage gpuField(field->descriptor());
    ASSERT_TRUE(gpuField.upload(*field));
    auto part = image<float>(4, 3, 1, 3);
    // Both corners are inclusive: this fetches 2 x 2 pixels and puts them at their own place in
    // the full-size image.
    ASSERT_TRUE(gpuField.download(*part, {1, 1, 0}, {2, 2, 0}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                // Channels are interleaved and x runs fastest: pixel (2, 1), channel 0 is element
                // 3 * (2 + 4 * 1) = 18, which holds 0.25 * 18 - 3 = 1.5.
                const std::size_t i = std::size_t(c + 3 * (x + 4 * y));
                const bool inside = x >= 1 && x <= 2 && y >= 1;
                EXPECT_EQ(part->pointer()[i], inside ? field->pointer()[i] : 0.0f)
                    << x << "," << y << "," << c;
            }
    // An image of another size and pixel type is refused, and so is GPU storage for Int32.
    EXPECT_FALSE(gpuField.download(*labels));
    EXPECT_FALSE(GlImage(ImageDescriptor(PixelType::Int32, 2, 2)).isValid());
}

TEST_F(GpuCompute, ProgramWritesOnlyTheRegionAndClearsItFirst)
{
    shaders.texts["test/Voxel.frag"] = "uniform float u_scale;\nvoid main() { qvx_fragColor = "
                                       "vec4(u_scale * qvx_voxel(), 1.0); }";
    auto before = image<float>(6, 5, 4, 3);
    // The shader yields at least 1 in the first three channels, so -1 marks a voxel it never
    // touched.
    std::fill(before->pointer(), before->pointer() + before->elements(), -1.0f);
    GlImage output(before->descriptor());
    ASSERT_TRUE(output.upload(*before));

    GL::ImageProgram program("test/Voxel.frag", "", true, 0, 2);
    program.setArgument("u_scale", 2.0f);
    // The shader has no such uniform; setting it must not make compute fail.
    program.setArgument("u_unused", 5);
    // The box includes both corners, so 3 x 2 x 2 = 12 of the 120 voxels are written.
    ASSERT_TRUE(program.compute(output, Geometry::AlignedBox({1, 1, 1}, {3, 2, 2})));
    program.disable();
    auto after = image<float>(6, 5, 4, 3);
    ASSERT_TRUE(output.download(*after));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const float *v = after->pointer() + 3 * (x + 6 * (y + 5 * z));
                const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2 && z >= 1 && z <= 2;
                // Voxel coordinates are taken at the centre: x = 1 gives 2 * 1.5 = 3, which is 2 *
                // x + 1.
                const Eigen::Vector3f expected
                    = inside ? Eigen::Vector3f(2 * x + 1, 2 * y + 1, 2 * z + 1)
                             : Eigen::Vector3f::Constant(-1.0f);
                EXPECT_EQ(Eigen::Vector3f(v[0], v[1], v[2]), expected) << x << "," << y << "," << z;
            }

    // Clearing: a program that writes nothing keeps the clear value.
    shaders.texts["test/Discard.frag"] = "void main() { discard; }";
    // Both elements checked below were -1 after the first program, so 0.5 can only come from the
    // clear. They lie in the first and last slice, which shows that compute without a box reaches
    // both ends of the volume.
    GL::ImageProgram clearing("test/Discard.frag", "");
    clearing.setClearOutputEnabled(true, Eigen::Vector4d(0.5, 0.5, 0.5, 0.5));
    ASSERT_TRUE(clearing.compute(output));
    ASSERT_TRUE(output.download(*after));
    EXPECT_EQ(after->pointer()[0], 0.5f);
    EXPECT_EQ(after->pointer()[after->elements() - 1], 0.5f);
}

TEST_F(GpuCompute, ProgramsThatCannotBeBuiltReportIt)
{
    // The undeclared name makes the compile fail, while test/Missing.frag is never entered in the
    // map. Both failures are reported by compute's result, not by an exception.
    shaders.texts["test/Broken.frag"] = "void main() { qvx_fragColor = undefinedThing; }";
    GlImage output(ImageDescriptor(PixelType::Float, 2, 2, 1, 1));
    GL::ImageProgram broken("test/Broken.frag", "");
    EXPECT_FALSE(broken.compute(output));
    EXPECT_FALSE(broken.errorLog().empty());
    GL::ImageProgram missing("test/Missing.frag", "");
    EXPECT_FALSE(missing.compute(output));
}

// The platform's resampling program moves labels exactly as the CPU deformation says.
TEST_F(GpuCompute, ApplyDeformationResamplesLabelsLikeTheCpuDeformation)
{
    for (const int slices : {1, 8}) {
        SCOPED_TRACE(slices == 1 ? "2D" : "3D");
        ImageDescriptor d(PixelType::UInt8, 16, 12, slices);
        d.setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
        SharedImage labels(TypedImage<uint8_t>::zeros(d));
        auto *l = static_cast<TypedImage<uint8_t> *>(labels.mem());
        // The block covers x 5 to 10 and y 3 to 8 in every slice. Its values run from 12 to 17 by
        // column, so a shift by a single voxel in x changes the result.
        for (int z = 0; z < slices; ++z)
            for (int y = 3; y < 9; ++y)
                for (int x = 5; x < 11; ++x)
                    l->at(x, y, z) = uint8_t(7 + x);

        GlDenseDeformation deformation(&labels, 2);
        auto *field = static_cast<TypedImage<float> *>(deformation.displacementField().mem());
        // The field holds three floats per point; the step of 3 sets only the x component. The x
        // spacing is 1 mm, so 2 mm are two voxels.
        for (std::size_t i = 0; i < field->elements(); i += 3)
            field->pointer()[i] = 2.0f;  // everything shows what lies 2 mm to its right
        GlDeformationField gpuField(deformation);
        ASSERT_TRUE(gpuField.isValid());

        GlImage input(d);
        ASSERT_TRUE(input.upload(*labels.mem()));
        GlImage output(d);
        GL::ImageProgram apply("QuarvexLib/GL/ApplyDeformation.frag",
                               GL::ImageProgram::genericSamplerDefine(slices >= 2));
        apply.addAbstractIncludeDefinition(gpuField, 1);
        gpuField.bindArguments(apply, labels, "deform");
        // Labels must not be blended: interpolating between 12 and 0 would make up labels that are
        // not in the input. Reads past the edge must give 0, as the expectation below has it.
        apply.setArgument("tex", input,
                          GL::Sampler{GL::Sampler::Nearest, GL::Sampler::ClampToBorder});
        apply.setArgument("correctionMat", Eigen::Matrix4f(Eigen::Matrix4f::Identity()));
        ASSERT_TRUE(apply.compute(output)) << apply.errorLog();
        apply.unbindImages();
        apply.disable();

        auto result = TypedImage<uint8_t>::zeros(d);
        ASSERT_TRUE(output.download(*result));
        // Counting gives one number on failure instead of up to 1536 messages.
        int differences = 0;
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x) {
                    // The CPU path goes from voxel to world, through the deformation and back to a
                    // voxel. Column 3 reads column 5; column 14 would read column 16, which is
                    // outside and so expected to be 0.
                    const Eigen::Vector3d source = labels.worldToPixel(
                        deformation.apply(labels.pixelToWorld(Eigen::Vector3d(x, y, z))));
                    const int sx = int(std::lround(source.x()));
                    const uint8_t expected = sx >= 0 && sx < 16 ? l->at(sx, y, z) : 0;
                    differences += result->at(x, y, z) != expected;
                }
        EXPECT_EQ(differences, 0);
        EXPECT_EQ(result->at(3, 5, 0), 7 + 5);  // the block's left edge moved 2 voxels left
        // Column 9 reads column 11, just past the block's last column. These two fixed values do
        // not depend on the CPU deformation, so they also catch both sides being wrong alike.
        EXPECT_EQ(result->at(9, 5, 0), 0);
    }
}

}  // namespace

// The platform variable and the default format are set before the QGuiApplication is built,
// because Qt picks its platform plug-in in that constructor. The application then outlives all
// tests.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char *display = std::getenv("DISPLAY");
    g_haveDisplay = display && *display;
    // The last argument 0 keeps a platform already chosen in the environment.
    if (g_haveDisplay)
        ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    Quarvex::Testing::prepareTestProcess();
    Quarvex::GL::ContextManager::applyDefaultFormat();
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
