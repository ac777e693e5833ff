#include "common/ui/SettingBinding.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace Quarvex::UI {

SettingBinding::SettingBinding(QObject *control, ParameterBase &setting, std::function<void()> show)
    : QObject(control)
    , m_show(std::move(show))
{
    const auto showSetting = [this] {
        m_showing = true;
        m_show();
        m_showing = false;
    };
    m_link = setting.signalValueChanged.connect(this, showSetting);
    showSetting();
}

void SettingBinding::refresh()
{
    m_showing = true;
    m_show();
    m_showing = false;
}

void SettingBinding::reshape(const std::function<void()> &change)
{
    m_showing = true;
    change();
    m_show();
    m_showing = false;
}

void SettingBinding::controlChanged(const std::function<void()> &read)
{
    if (!m_showing && m_link->connected())
        read();
}

SettingBinding *bind(QAbstractButton *button, Parameter<bool> &setting)
{
    return bind(
        button, setting, &QAbstractButton::toggled,
        [](QAbstractButton *b, bool on) { b->setChecked(on); },
        [](QAbstractButton *b) { return b->isChecked(); });
}

SettingBinding *bind(QComboBox *combo, Parameter<int> &index)
{
    return bind(
        combo, index, qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *c, int i) { c->setCurrentIndex(i); },
        [](QComboBox *c) { return c->currentIndex(); });
}

SettingBinding *bind(QAbstractSlider *slider, Parameter<int> &value)
{
    return bind(
        slider, value, &QAbstractSlider::valueChanged,
        [](QAbstractSlider *s, int v) { s->setValue(v); },
        [](QAbstractSlider *s) { return s->value(); });
}

SettingBinding *bind(QSpinBox *box, Parameter<int> &value)
{
    return bind(
        box, value, qOverload<int>(&QSpinBox::valueChanged),
        [](QSpinBox *b, int v) { b->setValue(v); }, [](QSpinBox *b) { return b->value(); });
}

SettingBinding *bind(QDoubleSpinBox *box, Parameter<double> &value)
{
    return bind(
        box, value, qOverload<double>(&QDoubleSpinBox::valueChanged),
        [](QDoubleSpinBox *b, double v) { b->setValue(v); },
        [](QDoubleSpinBox *b) { return b->value(); });
}

SettingBinding *bind(QLineEdit *edit, Parameter<std::string> &text)
{
    return bind(
        edit, text, &QLineEdit::textChanged,
        [](QLineEdit *e, const std::string &t) {
            const QString shown = QString::fromStdString(t);
            if (e->text() != shown)
                e->setText(shown);
        },
        [](QLineEdit *e) { return e->text().toStdString(); });
}

}  // namespace Quarvex::UI
