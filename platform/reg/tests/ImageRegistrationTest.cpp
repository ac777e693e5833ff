/*
 * Runs image registration on synthetic images whose true motion is known, so that results can be
 * checked against numbers. blobs() makes the content and settings() the parameters of a linear
 * run; a test passes them to an ImageRegistration, calls configure() before compute(), and looks
 * at status() before it trusts a result. Linear runs are judged by transformation() and the moving
 * set's matrix, the deformable run by the dense field attached to the moving frame. Since
 * compute() works on the moving set itself, its pose is copied beforehand.
 */
#include "../src/LinearRegistration.h"

#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Reg/ImageRegistration.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;

namespace {

// Smooth content: three Gaussian blobs of different widths and heights, sampled at the world
// position of each voxel centre minus `shift` (so the content moves by `shift`).
std::unique_ptr<SharedImageSet> blobs(int w, int h, int s, const Eigen::Vector3d &spacing,
                                      const Eigen::Vector3d &shift)
{
    ImageDescriptor d(PixelType::Float, w, h, s);
    d.spacing = spacing;
    auto set = std::make_unique<SharedImageSet>(MemImage::create(d));
    SharedImage &frame = *set->get();
    MemImage &mem = *frame.mem();
    const Eigen::Vector3d centres[3] = {{-12, -8, -4}, {10, 6, 3}, {-4, 14, 0}};
    const double widths[3] = {7, 9, 5}, heights[3] = {100, 60, 80};
    for (int z = 0; z < s; ++z) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                Eigen::Vector3d p = frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - shift;
                // A single slice counts as a flat image, so z is dropped here and, below, from the
                // blob centres. Otherwise the blob at z = -4 with width 7 would reach only
                // exp(-16/98), about 85 % of its height, on a slice at z = 0. A shift along z has
                // no effect on such an image either.
                if (s == 1)
                    p.z() = 0;
                double v = 0;
                for (int b = 0; b < 3; ++b) {
                    Eigen::Vector3d c = centres[b];
                    if (s == 1)
                        c.z() = 0;
                    v += heights[b]
                         * std::exp(-(p - c).squaredNorm() / (2 * widths[b] * widths[b]));
                }
                mem.setValueAt(x, y, z, 0, v);
            }
        }
    }
    return set;
}

// Fills the parameter tree of a linear run. addSubProperties() returns the nested node, so writes
// through the pointers land in `p`. ConfigurationAndRefusals expects configuration() to write back
// a tree equal to this one, so a parameter added here must survive that round trip too.
Properties settings(bool affine, const std::string &similarity = {})
{
    Properties p("ImageRegistration");
    p.setParam("Mode", "Linear");
    Properties *linear = p.addSubProperties("Linear");
    linear->setParam("affine", affine);
    Properties *optimizer = linear->addSubProperties("Optimizer");
    // The free parameters of a transformation in space: 12 for affine (9 matrix entries, 3
    // translations), 6 for rigid (3 rotations, 3 translations). The 2D cases pass the same
    // numbers.
    optimizer->setParam("dim", affine ? 12 : 6);
    optimizer->setParam("type", 34);
    optimizer->setParam("updateOnlyIfBetter", true);
    p.addSubProperties("SimilarityMeasureFactory")->setParam("mode", similarity);
    return p;
}

// One parameter set of the linear test. The cases below are brace-initialised by position, so the
// field order matters.
struct Case
{
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    int w, h, s;
    Eigen::Vector3d spacing, shift;
    bool affine;
    const char *similarity;
};

class LinearRegistration : public ::testing::TestWithParam<Case>
{
};

// The moving image holds the fixed content moved by a known shift; registration must find the
// shift within half a millimetre and move the moving set onto the fixed one.
TEST_P(LinearRegistration, RecoversAKnownTranslation)
{
    const Case c = GetParam();
    auto fixed = blobs(c.w, c.h, c.s, c.spacing, Eigen::Vector3d::Zero());
    auto moving = blobs(c.w, c.h, c.s, c.spacing, c.shift);
    // A copy, because compute() changes the moving set's matrix and the old one is needed for the
    // expected position.
    const Eigen::Matrix4d before = moving->matrix();

    ImageRegistration registration(fixed.get(), moving.get(), ImageRegistration::Linear, true);
    const Properties p = settings(c.affine, c.similarity);
    registration.configure(&p);
    registration.compute();
    ASSERT_EQ(registration.status(), Algorithm::Success);
    // A better match means a lower metric, for the mutual information case as well.
    EXPECT_LT(registration.finalMetric(), registration.initialMetric());

    // Fixed world x shows the moving content of T·x = x + shift.
    const Eigen::Vector3d found = registration.transformation().block<3, 1>(0, 3);
    EXPECT_LT((found - c.shift).norm(), 0.5) << found.transpose();
    // The content was only translated, so the linear part must stay near identity. For a pure
    // rotation the bound of 0.02 allows about 1.1 degrees.
    EXPECT_LT((registration.transformation().block<3, 3>(0, 0) - Eigen::Matrix3d::Identity())
                  .cwiseAbs()
                  .maxCoeff(),
              0.02);
    const Eigen::Vector4d origin(0, 0, 0, 1);
    const Eigen::Vector3d movedTo = (moving->matrix() * origin).head<3>();
    // The new matrix has to act like the old one applied after T. T takes the world origin to the
    // shift, so with a shift of (5, -3, 0) the origin must now map to where (5, -3, 0) mapped
    // before.
    const Eigen::Vector3d expected
        = (before * Eigen::Vector4d(c.shift.x(), c.shift.y(), c.shift.z(), 1)).head<3>();
    EXPECT_LT((movedTo - expected).norm(), 0.5);
}

// The first case moves by whole pixels. The others do not: 5 mm is about 4.2 pixels at 1.2 mm and
// 3.3 at 1.5 mm, so they need values between the samples. The 2D shifts keep z at 0 because
// blobs() ignores it there.
INSTANTIATE_TEST_SUITE_P(
    Images, LinearRegistration,
    ::testing::Values(
        Case{"rigid2d", 96, 96, 1, {1.0, 1.0, 1.0}, {5, -3, 0}, false, ""},
        Case{"affine2d_meanSquares", 80, 72, 1, {1.2, 1.2, 1.0}, {5, -3, 0}, true, "SAD"},
        Case{"rigid3d_mutualInformation", 40, 40, 24, {1.5, 1.5, 2.0}, {5, -3, 2}, false, "MI"}),
    [](const auto &info) { return std::string(info.param.name); });

// Both images are equal, so the starting pose is already the best one. The run must still report
// Success, and no matrix entry may drift by 0.05 or more.
TEST(ImageRegistration, KeepsThePoseWhenNothingImproves)
{
    auto fixed = blobs(48, 48, 1, {1, 1, 1}, Eigen::Vector3d::Zero());
    auto moving = blobs(48, 48, 1, {1, 1, 1}, Eigen::Vector3d::Zero());
    const Eigen::Matrix4d before = moving->matrix();
    ImageRegistration registration(fixed.get(), moving.get());
    const Properties p = settings(false);
    registration.configure(&p);
    registration.compute();
    EXPECT_EQ(registration.status(), Algorithm::Success);
    EXPECT_LT((moving->matrix() - before).cwiseAbs().maxCoeff(), 0.05);
}

TEST(ImageRegistration, ConfigurationAndRefusals)
{
    auto image = blobs(16, 16, 1, {1, 1, 1}, Eigen::Vector3d::Zero());
    auto volume = blobs(16, 16, 8, {1, 1, 1}, Eigen::Vector3d::Zero());

    ImageRegistration registration(image.get(), image.get());
    const Properties in = settings(true, "MI");
    registration.configure(&in);
    Properties out("ImageRegistration");
    registration.configuration(&out);
    EXPECT_EQ(out, in);

    // A missing image is reported through the status of compute(), and as IncompleteInput, apart
    // from the plain Error of the two cases below.
    ImageRegistration missing(image.get(), nullptr);
    missing.compute();
    EXPECT_EQ(missing.status(), Algorithm::IncompleteInput);
    // A volume of 8 slices against a single slice: the two dimensions cannot be mixed.
    ImageRegistration mixed(volume.get(), image.get());
    mixed.compute();
    EXPECT_EQ(mixed.status(), Algorithm::Error);
    ImageRegistration unknown(image.get(), image.get());
    Properties odd("ImageRegistration");
    // The unknown mode shows up as the status after compute(); configure() itself returns nothing
    // that is checked here.
    odd.setParam("Mode", "Spline");
    unknown.configure(&odd);
    unknown.compute();
    EXPECT_EQ(unknown.status(), Algorithm::Error);
}

// Demons: the moving frame ends with a dense deformation under which it shows the fixed content
// (fixed x matches moving x + d(x)); a deformation already there is refined, not replaced.
TEST(ImageRegistration, DemonsAttachesAFieldThatMatchesTheFixedImage)
{
    const Eigen::Vector3d shift(3, -2, 0);
    auto fixed = blobs(64, 64, 1, {1, 1, 1}, Eigen::Vector3d::Zero());
    auto moving = blobs(64, 64, 1, {1, 1, 1}, shift);
    Properties p("ImageRegistration");
    p.setParam("Mode", "Demons");
    Properties *demons = p.addSubProperties("Demons");
    demons->setParam("numLevels", 3);
    demons->setParam("minLevel", 1);
    demons->setParam("halfKernelSize", 3);
    demons->setParam("maxIterations", 50);
    p.addSubProperties("SimilarityMeasureFactory")->setParam("mode", "SAD");

    ImageRegistration registration(fixed.get(), moving.get(), ImageRegistration::Deformable, true);
    registration.configure(&p);
    Properties round("ImageRegistration");
    registration.configuration(&round);
    // The fallback of 0 differs from the 50 set above, so a parameter lost on the way fails the
    // test.
    EXPECT_EQ(round.subProperties("Demons")->param("maxIterations", 0), 50);
    const Eigen::Matrix4d pose = moving->matrix();
    registration.compute();
    ASSERT_EQ(registration.status(), Algorithm::Success);
    // Holding this shared pointer keeps the field alive through the second run, so the address
    // comparison at the end cannot be fooled by a new object at a reused address.
    auto field = std::dynamic_pointer_cast<GlDenseDeformation>(moving->deformation());
    ASSERT_TRUE(field);
    EXPECT_TRUE(moving->matrix().isApprox(pose));
    // Near the blobs' centres, where the content has structure, the field is the shift.
    for (const Eigen::Vector3d &centre : {Eigen::Vector3d(-12, -8, 0), Eigen::Vector3d(10, 6, 0)}) {
        // Sampled 3 mm beside the centre, since a blob is flat at its very peak and gives no
        // direction there. On the flank of the first blob the intensity changes by about 5.6 per
        // mm.
        const Eigen::Vector3d d = field->displacement(centre + Eigen::Vector3d(3, 0, 0));
        EXPECT_LT((d - shift).norm(), 0.6) << d.transpose();
    }

    // A second run starts from the field and keeps the object.
    registration.compute();
    ASSERT_EQ(registration.status(), Algorithm::Success);
    EXPECT_EQ(moving->deformation().get(), field.get());
    // Had the second run added the whole shift again, this would read about (6, -4, 0), 3.6 mm
    // off.
    EXPECT_LT((field->displacement(Eigen::Vector3d(-9, -8, 0)) - shift).norm(), 0.6);
}

// Only GCC builds have the ITK module (Debian's ITK headers accept no other compiler).
#if defined(__GNUC__) && !defined(__clang__)
TEST(ImageRegistration, ItkModuleLiesBesideTheLibraryAndMatchesIt)
{
    // The registrations above ran through the module; this checks what the loader relies on.
    const void *anchor = reinterpret_cast<const void *>(&RegDetail::registerLinear2D);
    const auto module
        = SharedModule::openBeside(anchor, RegDetail::RegistrationBackend::kModuleFile);
    ASSERT_TRUE(module) << module.error().message;
    const auto entry = SharedModule::symbol(*module, RegDetail::RegistrationBackend::kEntryPoint);
    ASSERT_TRUE(entry) << entry.error().message;
    // The symbol comes back untyped, so EntryPoint must match the signature of
    // quarvexRegItkBackend() exactly.
    const auto *api = reinterpret_cast<RegDetail::RegistrationBackend::EntryPoint>(*entry)();
    ASSERT_NE(api, nullptr);
    // Compares the table size the module reports with the one compiled in here, which catches a
    // module built against an Api of another size.
    EXPECT_EQ(api->size, sizeof(RegDetail::RegistrationBackend::Api));
    EXPECT_NE(api->linear2D, nullptr);
    EXPECT_NE(api->linear3D, nullptr);
}
#endif

}  // namespace
