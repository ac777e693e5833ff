/*
 * Checks how display settings turn values into colours and how they survive storage, copying and
 * presets. A free-standing TransferFunction is tested first, by mapping values through it. The
 * fixture then builds one 3D options object, which its tests write to Properties and read back,
 * copy inside a component list, and change through presets. The last test takes the 2D options
 * along the preset and storage path. Both change counters are connected after the setup calls, so
 * they count just the calls under test.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataComponentList.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/TransferFunction.h>

#include <gtest/gtest.h>

#include <string>

namespace Quarvex {
namespace {

using Point = TransferFunction::ControlPoint;

TEST(TransferFunctionTest, MapsValuesThroughRampOrControlPoints)
{
    TransferFunction ramp;
    ramp.setWindow(200.0);
    ramp.setLevel(50.0);  // ramp from -50 to 150

    TransferFunction step;  // no window: a step at the level
    step.setLevel(10.0);

    TransferFunction points;
    points.setWindow(200.0);  // ignored once control points exist
    // Given out of order on purpose: the function keeps them sorted.
    points.setControlPoints({{100.0, {0.0, 0.0, 1.0, 1.0}}, {0.0, {1.0, 0.0, 0.0, 0.0}}});

    struct Case
    {
        const char *what;
        const TransferFunction *function;
        double value;
        Eigen::Vector4d expected;
    };
    // The ramp grows linearly over the window: 100 lies 150 above the low end of -50, and 150 /
    // 200 gives 0.75. The step includes its level, so 10.0 already maps to one. Between control
    // points each channel is blended on its own: 25 is a quarter of the way from 0 to 100, so red
    // falls to 0.75 while blue and alpha rise to 0.25. Outside the points the nearest end colour
    // holds.
    const Case cases[] = {
        {"ramp below the window", &ramp, -80.0, Eigen::Vector4d::Zero()},
        {"ramp at the low end", &ramp, -50.0, Eigen::Vector4d::Zero()},
        {"ramp at the level", &ramp, 50.0, Eigen::Vector4d::Constant(0.5)},
        {"ramp inside", &ramp, 100.0, Eigen::Vector4d::Constant(0.75)},
        {"ramp above the window", &ramp, 400.0, Eigen::Vector4d::Constant(1.0)},
        {"step below the level", &step, 9.9, Eigen::Vector4d::Zero()},
        {"step at the level", &step, 10.0, Eigen::Vector4d::Constant(1.0)},
        {"before the first point", &points, -10.0, {1.0, 0.0, 0.0, 0.0}},
        {"between points", &points, 25.0, {0.75, 0.0, 0.25, 0.25}},
        {"after the last point", &points, 1000.0, {0.0, 0.0, 1.0, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Eigen scales this tolerance by the smaller of the two norms, so where zero is expected
        // the result must be exactly zero.
        EXPECT_TRUE(c.function->map(c.value).isApprox(c.expected, 1e-12))
            << c.function->map(c.value).transpose();
    }

    // The new point must land between 0 and 100, hence index 1. Its own colour then applies at 50,
    // where the two outer points alone would blend to (0.5, 0, 0.5, 0.5).
    points.addControlPoint({50.0, {0.0, 1.0, 0.0, 1.0}});
    ASSERT_EQ(points.controlPoints().size(), 3u);
    EXPECT_EQ(points.controlPoints()[1].value, 50.0);
    EXPECT_TRUE(points.map(50.0).isApprox(Eigen::Vector4d(0.0, 1.0, 0.0, 1.0)));
}

// GoogleTest builds a new fixture for each test, so a test may change m_options without affecting
// the others.
class DisplayOptions3dTest : public ::testing::Test
{
protected:
    DisplayOptions3dTest()
    {
        m_options.setWindow(400.0);
        m_options.setLevel(40.0);
        m_options.setAlpha(0.5);
        m_options.setMaskingMode(DisplayOptions3d::TintOutside);
        m_options.setMaskingColor({0.2, 0.4, 0.6, 1.0});
        m_options.addWindowLevelPreset({"Bone", 2000.0, 500.0});
        // This is a local copy, so the added points reach the options only through
        // setTransferFunction below.
        TransferFunction function = m_options.transferFunction();
        function.addControlPoint({-100.0, {0.0, 0.0, 0.0, 0.0}});
        function.addControlPoint({300.0, {1.0, 0.9, 0.8, 1.0}});
        m_options.setTransferFunction(function);
    }

    DisplayOptions3d m_options;
};

TEST_F(DisplayOptions3dTest, RoundTripsThroughPropertiesAndTheFactory)
{
    Properties stored;
    m_options.configuration(&stored);

    auto rebuilt = DataComponentFactory::get().create("DisplayOptions3d");
    // This has to be fatal: the static_cast further down relies on the factory having made this
    // very type.
    ASSERT_NE(dynamic_cast<DisplayOptions3d *>(rebuilt.get()), nullptr);
    rebuilt->configure(&stored);
    EXPECT_TRUE(rebuilt->equals(m_options));
    // The reference stays bound to the rebuilt object, so the checks after the second configure
    // see its new state.
    const auto &options = static_cast<const DisplayOptions3d &>(*rebuilt);
    EXPECT_EQ(options.window(), 400.0);
    EXPECT_EQ(options.level(), 40.0);
    EXPECT_EQ(options.transferFunction().controlPoints().size(), 2u);

    // A block without control points or presets keeps those the options already have.
    Properties partial;
    partial.setParam("level", 60.0);
    rebuilt->configure(&partial);
    EXPECT_EQ(options.level(), 60.0);
    EXPECT_EQ(options.window(), 400.0);
    EXPECT_EQ(options.transferFunction().controlPoints().size(), 2u);
    EXPECT_EQ(options.windowLevelPresets().size(), 1u);
}

TEST_F(DisplayOptions3dTest, IsItsOwnComponentTypeBesideThe2dOptions)
{
    DataComponentList list;
    list.add(std::make_unique<DisplayOptions2d>());
    // A lookup by the 3D type must not return the 2D options, even while they are the sole entry.
    EXPECT_EQ(list.get<DisplayOptions3d>(), nullptr);
    list.add(std::make_unique<DisplayOptions3d>(m_options));

    const DataComponentList copy = list;
    ASSERT_NE(copy.get<DisplayOptions3d>(), nullptr);
    EXPECT_EQ(*copy.get<DisplayOptions3d>(), m_options);
    // equals accepts a component of another type and must answer false for it.
    EXPECT_FALSE(copy.get<DisplayOptions3d>()->equals(*copy.get<DisplayOptions2d>()));
}

TEST_F(DisplayOptions3dTest, PresetsSetTheTransferFunctionAndEveryChangeIsSignalled)
{
    int changes = 0;
    m_options.signalChanged.connect([&changes](DisplayOptions3d &) { ++changes; });

    // The fixture adds one preset, so 0 is the only valid index. Any other must leave the values
    // alone and send no signal.
    m_options.applyWindowLevelPreset(3);  // no such preset
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(m_options.window(), 400.0);

    m_options.applyWindowLevelPreset(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(m_options.transferFunction().window(), 2000.0);
    EXPECT_EQ(m_options.transferFunction().level(), 500.0);

    EXPECT_FALSE(m_options.removeWindowLevelPreset(1));
    EXPECT_TRUE(m_options.removeWindowLevelPreset(0));
    m_options.setWindow(1.0);
    m_options.setLevel(2.0);
    // One signal came from the applied preset, and one each from the successful removal, setWindow
    // and setLevel. The failed removal of preset 1 adds none.
    EXPECT_EQ(changes, 4);
}

TEST(DisplayOptions2dTest, PresetsSetWindowAndLevelAndSurviveAStoredRoundTrip)
{
    DisplayOptions2d options;
    options.setMaskingMode(DisplayOptions2d::FillOutside);
    options.addWindowLevelPreset({"Lung", 1500.0, -600.0});
    int changes = 0;
    options.signalChanged.connect([&changes](DisplayOptions2d &) { ++changes; });

    options.applyWindowLevelPreset(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(options.window(), 1500.0);
    EXPECT_EQ(options.level(), -600.0);

    Properties stored;
    options.configuration(&stored);
    // The fallback of 0.0 differs from the expected value, so a missing entry cannot pass.
    EXPECT_EQ(stored.param("window", 0.0), 1500.0);
    EXPECT_EQ(stored.subPropertiesList("WindowLevelPreset").size(), 1u);
    DisplayOptions2d rebuilt;
    rebuilt.configure(&stored);
    EXPECT_EQ(rebuilt, options);
}

}  // namespace
}  // namespace Quarvex
