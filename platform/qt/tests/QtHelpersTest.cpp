/*
 * Tests base64, colour conversion, silent setters, UI scaling and icon lookup. Most cases work on
 * local values, but the scaling test changes the process environment, the stored setting and the
 * cached factor. It therefore runs as one ordered sequence and ends by restoring the default
 * factor.
 */
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quarvex;

namespace {

TEST(QtHelpersBase64, RoundTripsBytesAndRefusesInvalidText)
{
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string.
    const QByteArray bytes("\x00\x01geometry\xff", 11);
    const QString text = QtHelpers::toBase64(bytes);
    EXPECT_EQ(QtHelpers::fromBase64(text), bytes);
    EXPECT_TRUE(QtHelpers::fromBase64(QStringLiteral("not base64 !")).isEmpty());
}

TEST(QtHelpersColors, ConvertBothWaysAndClamp)
{
    EXPECT_EQ(QtHelpers::convertToVec4(QColor(255, 0, 0)), Eigen::Vector4d(1, 0, 0, 1));
    const QColor halfBlue = QtHelpers::convertToQColor(Eigen::Vector4d(0, 0, 1, 0.5));
    EXPECT_EQ(halfBlue.blue(), 255);
    // Half of 255 is 127.5, and the expected 8-bit alpha is 128.
    EXPECT_EQ(halfBlue.alpha(), 128);
    EXPECT_EQ(QtHelpers::convertToQColor(Eigen::Vector4d(2, -1, 0, 1)), QColor(255, 0, 0));
}

TEST(QtHelpersSetSilent, SetsValuesWithoutSignals)
{
    QSlider slider;
    QSpinBox spin;
    QDoubleSpinBox doubleSpin;
    QComboBox combo;
    // Filled before the spies are attached, because the first item added to an empty combo box
    // already changes the current index.
    combo.addItems({QStringLiteral("a"), QStringLiteral("b")});
    QCheckBox check;
    QLineEdit edit;
    QSignalSpy s1(&slider, &QSlider::valueChanged),
        s2(&spin, qOverload<int>(&QSpinBox::valueChanged)),
        s3(&doubleSpin, qOverload<double>(&QDoubleSpinBox::valueChanged)),
        s4(&combo, qOverload<int>(&QComboBox::currentIndexChanged)),
        s5(&check, &QCheckBox::toggled), s6(&edit, &QLineEdit::textChanged);

    // These values differ from what the widgets hold, since Qt setters emit nothing for an
    // unchanged value and the spies would then prove nothing.
    QtHelpers::setSilent(&slider, 42);
    QtHelpers::setSilent(&spin, 7);
    QtHelpers::setSilent(&doubleSpin, 2.5);
    QtHelpers::setSilent(&combo, 1);
    QtHelpers::setSilent(&check, true);
    QtHelpers::setSilent(&edit, QStringLiteral("x"));

    EXPECT_EQ(slider.value(), 42);
    EXPECT_EQ(spin.value(), 7);
    EXPECT_DOUBLE_EQ(doubleSpin.value(), 2.5);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_TRUE(check.isChecked());
    EXPECT_EQ(edit.text(), QStringLiteral("x"));
    for (QSignalSpy *spy : {&s1, &s2, &s3, &s4, &s5, &s6})
        EXPECT_EQ(spy->count(), 0);
    // Signals flow again afterwards.
    slider.setValue(1);
    EXPECT_EQ(s1.count(), 1);
}

TEST(QtHelpersScaling, EnvironmentOverridesSettingWhichOverridesDefault)
{
    ::unsetenv("QUARVEX_UI_SCALE");
    // Replaces a factor that an earlier test may have left in the cache.
    QtHelpers::updateUiScalingFromSettings();
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.0);
    {
        // The block ends the object's life before the reload below, which must already find 1.5 in
        // the stored record.
        Settings settings;
        settings.uiScaling = 1.5;
    }
    QtHelpers::updateUiScalingFromSettings();
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.5);
    EXPECT_DOUBLE_EQ(QtHelpers::dpiScale(), 1.5);
    ::setenv("QUARVEX_UI_SCALE", "2", 1);
    // No reload is needed here, as the environment is read on every call.
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 2.0);
    ::setenv("QUARVEX_UI_SCALE", "nonsense", 1);
    // Text that is not a number falls back to the cached 1.5, not to the default.
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.5);
    ::unsetenv("QUARVEX_UI_SCALE");
    {
        Settings settings;
        settings.uiScaling = 1.0;
    }
    // Without this reload the cache would keep 1.5 for the tests that follow.
    QtHelpers::updateUiScalingFromSettings();
}

TEST(QtHelpersIcons, FindsSizedAndVectorResourcesAndWarnsOnceForMissing)
{
    EXPECT_FALSE(QtHelpers::generateMultiSizeIcon("Sized.svg").isNull());
    // A ".png" name is served by its ".svg" sibling; alternatives are tried in order.
    EXPECT_FALSE(QtHelpers::generateMultiSizeIcon("Vector.png").isNull());
    EXPECT_FALSE(QtHelpers::generateMultiSizeIcon("Nothing.png", {"Vector.svg"}).isNull());

    Testing::LogCapture log;
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon("Absent.png").isNull());
    EXPECT_TRUE(QtHelpers::generateMultiSizeIcon("Absent.png").isNull());
    // Two failed lookups of the same name leave a single entry.
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.contains(Log::Warning, "QtHelpers", "Icon not found: Absent.png"));
}

}  // namespace
