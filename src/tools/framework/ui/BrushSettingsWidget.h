#pragma once

#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace Quarvex {

class Image;
namespace UI {
class SettingBinding;
}

/// The brush controls that brush-like tools put on their pages, each bound to a field of the
/// panel's shared brush (so every tool shares one brush and every control follows any change of
/// it). Each control is optional. Keys and wheel act as the tools' own do (BrushInput). GUI
/// thread only.
class BrushSettingsWidget : public QWidget, public SignalReceiver
{
public:
    enum class SettingsOption : int {
        Size = 1,
        Adaptiveness = 2,
        NoiseSuppression = 4,
        Contiguous = 8,
        ViewsFollowBrush = 16,
        Brush2D = 32
    };

    BrushSettingsWidget(AnnotationActionSharedState::BrushSettings &settings,
                        Flags<SettingsOption> options, QWidget *parent);

    /// Radius range and 3D-only controls for the image the tool works on; the stored radius is
    /// left as it is.
    void adaptToImage(const Image &image);
    /// Shows the group's values in every present control again.
    void updateValues();
    void setTooltipsForShortcuts();

    double minRadius() const { return m_minRadius; }
    double maxRadius() const { return m_maxRadius; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void addSliders(QVBoxLayout *layout, Flags<SettingsOption> options);
    void addCheckBoxes(QVBoxLayout *layout, Flags<SettingsOption> options);
    void bindControls();
    /// Slider position of a radius in the current range.
    int sliderPosition(double radius) const;

    AnnotationActionSharedState::BrushSettings &m_settings;
    int m_options = 0;
    double m_minRadius = 0.0;
    double m_maxRadius = 100.0;
    QSlider *m_sizeSlider = nullptr;
    QDoubleSpinBox *m_sizeSpin = nullptr;
    UI::SettingBinding *m_sizeSpinBinding = nullptr;
    QSlider *m_adaptivenessSlider = nullptr;
    QDoubleSpinBox *m_adaptivenessSpin = nullptr;
    QSlider *m_noiseSlider = nullptr;
    QSpinBox *m_noiseSpin = nullptr;
    QCheckBox *m_smoothingBox = nullptr;
    QCheckBox *m_contiguousBox = nullptr;
    QCheckBox *m_viewsFollowBox = nullptr;
    QCheckBox *m_brush2DBox = nullptr;
    std::vector<UI::SettingBinding *> m_bindings;
};

QVX_DECLARE_FLAG_OPERATORS(BrushSettingsWidget::SettingsOption)

}  // namespace Quarvex
