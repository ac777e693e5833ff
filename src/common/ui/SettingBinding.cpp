/*
 * Keeps a control and a setting in step without feedback loops. A change signal from the setting
 * leads to refresh(), which writes the value into the control; a change in the control leads to
 * controlChanged(), which reads it back. Both directions share the flag m_showing: while it is
 * set, control signals are taken as the binding's own writes and ignored. The bind() functions
 * supply, for each kind of control, the signal to watch, a writer and a reader.
 */
#include "common/ui/SettingBinding.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

namespace Quarvex::UI {

// The binding is a child of the control and is deleted with it. The first refresh() makes the
// control show the current value at once.
SettingBinding::SettingBinding(QObject *control, Signal<> &changed, std::function<void()> show)
    : QObject(control)
    , m_show(std::move(show))
{
    m_link = changed.connect(this, [this] { refresh(); });
    refresh();
}

SettingBinding::SettingBinding(QObject *control, ParameterBase &setting, std::function<void()> show)
    : SettingBinding(control, setting.signalValueChanged, std::move(show))
{
}

void SettingBinding::refresh()
{
    // Restores rather than clears: a refresh may run inside a reshape or another refresh.
    const bool outer = m_showing;
    m_showing = true;
    m_show();
    m_showing = outer;
}

// Runs a change to the control itself, such as refilling its entries, and then shows the setting
// again, because such a change can disturb what the control displays. The flag covers both steps.
void SettingBinding::reshape(const std::function<void()> &change)
{
    const bool outer = m_showing;
    m_showing = true;
    change();
    m_show();
    m_showing = outer;
}

void SettingBinding::controlChanged(const std::function<void()> &read)
{
    // The value is also left unread once the link to the setting's signal is no longer connected.
    if (!m_showing && m_link->connected())
        read();
}

SettingBinding *bind(QAbstractButton *button, Field<bool> flag)
{
    return bind(
        button, std::move(flag), &QAbstractButton::toggled,
        [](QAbstractButton *b, bool on) { b->setChecked(on); },
        [](QAbstractButton *b) { return b->isChecked(); });
}

SettingBinding *bind(QGroupBox *box, Field<bool> flag)
{
    return bind(
        box, std::move(flag), &QGroupBox::toggled, [](QGroupBox *b, bool on) { b->setChecked(on); },
        [](QGroupBox *b) { return b->isChecked(); });
}

SettingBinding *bind(QAction *action, Field<bool> flag)
{
    return bind(
        action, std::move(flag), &QAction::toggled, [](QAction *a, bool on) { a->setChecked(on); },
        [](QAction *a) { return a->isChecked(); });
}

SettingBinding *bind(QComboBox *combo, Field<int> index)
{
    // qOverload picks the int version, since Qt 5 also has a signal of this name that carries the
    // text.
    return bind(
        combo, std::move(index), qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *c, int i) { c->setCurrentIndex(i); },
        [](QComboBox *c) { return c->currentIndex(); });
}

SettingBinding *bind(QAbstractSlider *slider, Field<int> value)
{
    return bind(
        slider, std::move(value), &QAbstractSlider::valueChanged,
        [](QAbstractSlider *s, int v) { s->setValue(v); },
        [](QAbstractSlider *s) { return s->value(); });
}

SettingBinding *bind(QSpinBox *box, Field<int> value)
{
    return bind(
        box, std::move(value), qOverload<int>(&QSpinBox::valueChanged),
        [](QSpinBox *b, int v) { b->setValue(v); }, [](QSpinBox *b) { return b->value(); });
}

SettingBinding *bind(QListWidget *list, Field<int> row)
{
    return bind(
        list, std::move(row), &QListWidget::itemSelectionChanged,
        [](QListWidget *l, int r) {
            // In a list of three, rows 0 to 2 are selected, while -1 or 3 clears the selection.
            if (r >= 0 && r < l->count())
                l->setCurrentRow(r);
            else
                l->clearSelection();
        },
        [](QListWidget *l) {
            const QList<QListWidgetItem *> selected = l->selectedItems();
            // No selection reads as -1, which the writer above turns back into a cleared
            // selection.
            return selected.isEmpty() ? -1 : l->row(selected.front());
        });
}

SettingBinding *bind(QDoubleSpinBox *box, Field<double> value)
{
    // The box rounds to its number of decimals: with two, 0.126 is shown and read as 0.13.
    return bind(
        box, std::move(value), qOverload<double>(&QDoubleSpinBox::valueChanged),
        [](QDoubleSpinBox *b, double v) { b->setValue(v); },
        [](QDoubleSpinBox *b) { return b->value(); });
}

SettingBinding *bind(QLineEdit *edit, Field<std::string> text)
{
    return bind(
        edit, std::move(text), &QLineEdit::textChanged,
        [](QLineEdit *e, const std::string &t) {
            const QString shown = QString::fromStdString(t);
            // setText() moves the cursor to the end, so writing an equal text back would disturb
            // someone typing in the middle.
            if (e->text() != shown)
                e->setText(shown);
        },
        [](QLineEdit *e) { return e->text().toStdString(); });
}

SettingBinding *bind(QLineEdit *edit, Field<QString> text)
{
    return bind(
        edit, std::move(text), &QLineEdit::textChanged,
        [](QLineEdit *e, const QString &t) {
            // The same guard keeps the cursor in place here, without the UTF-8 conversion.
            if (e->text() != t)
                e->setText(t);
        },
        [](QLineEdit *e) { return e->text(); });
}

}  // namespace Quarvex::UI
