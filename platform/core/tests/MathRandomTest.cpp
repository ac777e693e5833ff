/*
 * Checks the random engine and the colour helpers. The engine is tested for repeatable sequences,
 * for reseeding and skipping, and for working with the standard distributions and shuffle. The
 * colour tests convert generated colours back to hue, saturation and value to follow the
 * generator's walk, so a fault in the conversion shows up there as well. The global engine is
 * shared state, so the test reseeds it before each use.
 */
#include <Quarvex/Core/Math.h>
#include <Quarvex/Core/Random.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Math = Quarvex::Math;
namespace Random = Quarvex::Random;

namespace {

// The requirements of UniformRandomBitGenerator, checked at compile time.
static_assert(std::is_unsigned_v<Random::Pcg64Engine::result_type>);
static_assert(Random::Pcg64Engine::min() < Random::Pcg64Engine::max());
static_assert(std::is_same_v<decltype(std::declval<Random::Pcg64Engine &>()()),
                             Random::Pcg64Engine::result_type>);

TEST(MathRandomTest, Pcg64IsDeterministicPerSeed)
{
    Random::Pcg64Engine a(42);
    Random::Pcg64Engine b(42);
    Random::Pcg64Engine c(43);
    std::vector<uint64_t> first;
    for (int i = 0; i < 64; ++i) {
        first.push_back(a());
        EXPECT_EQ(first.back(), b());
    }
    // One chance match among the 64 pairs is tolerated; two or more would suggest that the seeds
    // share a sequence.
    int same = 0;
    for (int i = 0; i < 64; ++i)
        same += c() == first[i];
    EXPECT_LT(same, 2) << "another seed gives another sequence";
    EXPECT_EQ(std::set<uint64_t>(first.begin(), first.end()).size(), first.size());

    a.seed(42);
    // Seeding again goes back to the start, so the next value is first[0]. Skipping ten then
    // passes over first[1] to first[10], and the following call gives first[11].
    EXPECT_EQ(a(), first[0]);
    a.discard(10);
    EXPECT_EQ(a(), first[11]);

    Random::reseed(7);
    const uint64_t global = Random::globalEngine()();
    Random::reseed(7);
    EXPECT_EQ(Random::globalEngine()(), global);
    // Reseeding the global engine must leave it in the same state as a fresh engine built from
    // that seed.
    EXPECT_EQ(Random::Pcg64Engine(7)(), global);
}

TEST(MathRandomTest, Pcg64DrivesStandardDistributions)
{
    Random::Pcg64Engine engine(2024);
    std::uniform_int_distribution<int> die(1, 6);
    // Indexed by face, so slot 0 stays unused and shows whether a value below 1 was drawn.
    std::vector<int> counts(7, 0);
    const int draws = 60000;
    for (int i = 0; i < draws; ++i)
        ++counts[die(engine)];
    EXPECT_EQ(counts[0], 0);
    // Each face is expected 10000 times, give or take 1000. The standard deviation is only about
    // 91, so the margin leaves room for standard libraries whose distributions draw differently
    // from the same engine.
    for (int face = 1; face <= 6; ++face)
        EXPECT_NEAR(counts[face], draws / 6, draws / 60) << face;

    // Equal seeds shuffle alike.
    Random::Pcg64Engine x(5);
    Random::Pcg64Engine y(5);
    std::vector<int> a = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int> b = a;
    std::shuffle(a.begin(), a.end(), x);
    std::shuffle(b.begin(), b.end(), y);
    EXPECT_EQ(a, b);
}

TEST(MathRandomTest, UniqueColorsAreDistinctAndOpaque)
{
    const std::vector<Eigen::Vector4d> colors = Math::generateUniqueColors(255, true);
    ASSERT_EQ(colors.size(), 255u);
    std::set<std::tuple<int, int, int>> quantized;
    for (const Eigen::Vector4d &color : colors) {
        EXPECT_EQ(color.w(), 1.0);
        EXPECT_GE(color.head<3>().minCoeff(), 0.0);
        EXPECT_LE(color.head<3>().maxCoeff(), 1.0);
        // Two colours can differ as doubles and still round to the same 8-bit triple, so
        // distinctness is checked again after rounding to 0..255.
        quantized.insert({int(std::lround(color.x() * 255)), int(std::lround(color.y() * 255)),
                          int(std::lround(color.z() * 255))});
    }
    EXPECT_EQ(quantized.size(), colors.size()) << "distinct also as 8-bit colours";

    // The walk: first hue 0.13 at (0.85, 0.95), second at (0.65, 0.8).
    const Eigen::Vector3d first = Math::RGBtoHSV(colors[0].head<3>());
    EXPECT_NEAR(first.x(), 0.13, 1e-12);
    EXPECT_NEAR(first.y(), 0.85, 1e-12);
    EXPECT_NEAR(first.z(), 0.95, 1e-12);
    const Eigen::Vector3d second = Math::RGBtoHSV(colors[1].head<3>());
    // The second hue lies 0.618034 after the first: 0.13 + 0.618034 = 0.748034. The tolerance of
    // 1e-12 ties the step to these six digits, so a more precise golden ratio constant would fail
    // here.
    EXPECT_NEAR(second.x(), 0.748034, 1e-12);
    EXPECT_NEAR(second.y(), 0.65, 1e-12);
    EXPECT_NEAR(second.z(), 0.8, 1e-12);

    // Without the opaque flag the alpha is 0.5, and a count of zero gives an empty list.
    EXPECT_EQ(Math::generateUniqueColors(3, false)[2].w(), 0.5);
    EXPECT_TRUE(Math::generateUniqueColors(0).empty());
}

TEST(MathRandomTest, HsvConversionsRoundTrip)
{
    struct Case
    {
        const char *name;
        Eigen::Vector3d rgb;
        Eigen::Vector3d hsv;
    };
    // Hue is a fraction of a full turn, so green is 1/3 and blue 2/3. Magenta would come out at
    // -1/6, as red is its largest channel and blue exceeds green, and has to wrap to 5/6. Orange
    // is half a sixth, 1/12. Grey has no hue, and 0 is expected for it.
    const Case cases[] = {
        {"red", {1, 0, 0}, {0, 1, 1}},
        {"green", {0, 1, 0}, {1.0 / 3, 1, 1}},
        {"blue", {0, 0, 1}, {2.0 / 3, 1, 1}},
        {"magenta_wraps", {1, 0, 1}, {5.0 / 6, 1, 1}},
        {"grey_has_no_hue", {0.5, 0.5, 0.5}, {0, 0, 0.5}},
        {"black", {0, 0, 0}, {0, 0, 0}},
        {"orange", {1, 0.5, 0}, {1.0 / 12, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Math::RGBtoHSV(c.rgb).isApprox(c.hsv, 1e-12) || c.hsv.isZero())
            << Math::RGBtoHSV(c.rgb).transpose();
        EXPECT_LT((Math::HSVtoRGB(c.hsv) - c.rgb).norm(), 1e-12);
    }
    // A hue of 1.0 is a full turn and must give red, as 0 does, instead of falling outside the
    // last sector.
    EXPECT_LT((Math::HSVtoRGB({1.0, 1, 1}) - Eigen::Vector3d(1, 0, 0)).norm(), 1e-12);
}

}  // namespace
