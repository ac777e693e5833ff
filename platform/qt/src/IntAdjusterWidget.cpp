/*
 * Keeps a slider and a spin box on the same integer and reports changes of either through one
 * signal. Whichever control changes updates the other with its signals blocked, so a change is
 * reported once and does not bounce back. Reads of value and range go to the spin box.
 */
#include <Quarvex/Qt/IntAdjusterWidget.h>

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace Quarvex {

IntAdjusterWidget::IntAdjusterWidget(QWidget *parent)
    : QWidget(parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_spinBox(new QSpinBox(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_spinBox);
    // Set before the connections are made, so no signal leaves during construction.
    setRange(0, 99);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        const QSignalBlocker blocker(m_spinBox);
        m_spinBox->setValue(v);
        Q_EMIT valueChanged(v);
    });
    connect(m_spinBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(v);
        Q_EMIT valueChanged(v);
    });
}

int IntAdjusterWidget::value() const
{
    return m_spinBox->value();
}

void IntAdjusterWidget::setValue(int value)
{
    m_spinBox->setValue(value);
}

void IntAdjusterWidget::setMinimum(int minimum)
{
    // Pushes the maximum along when needed: with 0 to 99, a minimum of 150 gives 150 to 150.
    // setMaximum() mirrors this.
    setRange(minimum, std::max(minimum, maximum()));
}

void IntAdjusterWidget::setMaximum(int maximum)
{
    setRange(std::min(minimum(), maximum), maximum);
}

void IntAdjusterWidget::setRange(int minimum, int maximum)
{
    // The spin box leads: a clamped value reaches the slider through its signal.
    m_spinBox->setRange(minimum, maximum);
    const QSignalBlocker blocker(m_slider);
    m_slider->setRange(minimum, maximum);
    // Needed after the range change: going from 0..99 to 100..200, the spin box jumps to 100 while
    // the slider still stops at 99.
    m_slider->setValue(m_spinBox->value());
}

void IntAdjusterWidget::setSingleStep(int step)
{
    m_slider->setSingleStep(step);
    m_spinBox->setSingleStep(step);
}

int IntAdjusterWidget::minimum() const
{
    return m_spinBox->minimum();
}

int IntAdjusterWidget::maximum() const
{
    return m_spinBox->maximum();
}

}  // namespace Quarvex
