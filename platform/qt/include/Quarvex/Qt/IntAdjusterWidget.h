#pragma once

#include <QWidget>

class QSlider;
class QSpinBox;

namespace Quarvex {

/// A slider with a spin box beside it that always show the same integer value.
class IntAdjusterWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IntAdjusterWidget(QWidget *parent = nullptr);

    int value() const;
    /// Clamped to the range; emits valueChanged when the value changes.
    void setValue(int value);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setRange(int minimum, int maximum);
    void setSingleStep(int step);
    int minimum() const;
    int maximum() const;

    QSlider *slider() const { return m_slider; }
    QSpinBox *spinBox() const { return m_spinBox; }

Q_SIGNALS:
    /// Once per change, whichever control made it.
    void valueChanged(int value);

private:
    QSlider *m_slider;
    QSpinBox *m_spinBox;
};

}  // namespace Quarvex
