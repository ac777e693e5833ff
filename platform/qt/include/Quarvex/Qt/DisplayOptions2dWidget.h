#pragma once

#include <Quarvex/Core/Signal.h>

#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QSlider;

namespace Quarvex {

class DisplayOptions2d;

/// Window, level, opacity and window-level presets of an image's 2D display options, as the
/// display-options button of a view opens them. "Add Preset" stores the current window and level
/// as a new preset; choosing a preset applies it. GUI thread only.
class DisplayOptions2dWidget : public QWidget, public SignalReceiver
{
    Q_OBJECT
public:
    /// The options must outlive the widget.
    explicit DisplayOptions2dWidget(DisplayOptions2d *options, QWidget *parent = nullptr);
    ~DisplayOptions2dWidget() override;

    DisplayOptions2d *displayOptions() const { return m_options; }
    /// The button that adds a preset; hosts may put their own in its place.
    QPushButton *_getAddPresetButton() const { return m_addPreset.data(); }
    QComboBox *presetChooser() const { return m_presets; }

private:
    void refresh();

    DisplayOptions2d *m_options;
    QDoubleSpinBox *m_window = nullptr;
    QDoubleSpinBox *m_level = nullptr;
    QSlider *m_opacity = nullptr;
    QComboBox *m_presets = nullptr;
    QPointer<QPushButton> m_addPreset;  ///< hosts may replace (and delete) it
};

}  // namespace Quarvex
