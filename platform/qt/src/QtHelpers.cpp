/*
 * Gives Qt code a UI scaling factor, base64 and colour conversions, and setters that change a
 * widget without emitting its signals. The scaling factor comes from the environment if that holds
 * a positive number, otherwise from a cached copy of the stored setting.
 * updateUiScalingFromSettings must run after the setting changes, or the cached value stays in
 * use.
 */
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace Quarvex::QtHelpers {

namespace {

// Negative until the setting was read once.
std::atomic<double> g_settingsScaling{-1.0};

double readScalingSetting()
{
    const Properties record
        = GlobalSettings::loadRecord(GlobalSettings::settingsName<Quarvex::Settings>());
    const double value = record.param<double>("uiScaling", 1.0);
    // Zero, negative and NaN settings become 1.0, so the cache cannot receive a value that looks
    // like its "not read yet" mark.
    return value > 0.0 ? value : 1.0;
}

}  // namespace

double customUiScaling()
{
    const std::string fromEnvironment = Platform::getEnvironmentVariable("QUARVEX_UI_SCALE");
    if (!fromEnvironment.empty()) {
        char *end = nullptr;
        const double value = std::strtod(fromEnvironment.c_str(), &end);
        // The whole text must be a number: "1.5" passes, while "1.5x" stops at the "x" and falls
        // back to the setting.
        if (end && *end == '\0' && value > 0.0)
            return value;
    }
    double cached = g_settingsScaling.load();
    if (cached <= 0.0) {
        cached = readScalingSetting();
        g_settingsScaling.store(cached);
    }
    return cached;
}

double dpiScale()
{
    return customUiScaling();
}

void updateUiScalingFromSettings()
{
    g_settingsScaling.store(readScalingSetting());
}

QString toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray fromBase64(const QString &text)
{
    const QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // One invalid character fails the whole text. The empty result also stands for empty input, so
    // a caller cannot tell the two apart.
    return result ? result.decoded : QByteArray();
}

Eigen::Vector4d convertToVec4(const QColor &color)
{
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

QColor convertToQColor(const Eigen::Vector4d &rgba)
{
    // Out-of-range components are cut to the unit range: (2, -1, 0, 1) becomes opaque red.
    auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(unit(rgba[0]), unit(rgba[1]), unit(rgba[2]), unit(rgba[3]));
}

void setSilent(QAbstractSlider *slider, int value)
{
    // The blocker restores the earlier state on return, so a slider whose signals were already
    // blocked stays blocked.
    const QSignalBlocker blocker(slider);
    slider->setValue(value);
}

void setSilent(QSpinBox *spinBox, int value)
{
    const QSignalBlocker blocker(spinBox);
    spinBox->setValue(value);
}

void setSilent(QDoubleSpinBox *spinBox, double value)
{
    const QSignalBlocker blocker(spinBox);
    spinBox->setValue(value);
}

void setSilent(QComboBox *comboBox, int index)
{
    const QSignalBlocker blocker(comboBox);
    comboBox->setCurrentIndex(index);
}

void setSilent(QAbstractButton *button, bool checked)
{
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void setSilent(QLineEdit *lineEdit, const QString &text)
{
    const QSignalBlocker blocker(lineEdit);
    lineEdit->setText(text);
}

}  // namespace Quarvex::QtHelpers
