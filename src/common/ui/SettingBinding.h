#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>

class QAbstractButton;
class QAbstractSlider;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QString;

namespace Quarvex::UI {

/// One field of a record that a control shows: the record's change signal, how to read the
/// field and how to change it. A record's owner may adjust or refuse a change; the control then
/// shows what the record holds once the owner announces it. The signal and whatever the
/// functions refer to outlive the binding or end it through the signal.
template <class T> struct Field
{
    Signal<> &changed;
    std::function<T()> get;
    std::function<void(const T &)> set;
};

/// A setting seen as a field: its own change signal, value and setter.
template <class T> Field<T> field(Parameter<T> &setting)
{
    return {setting.signalValueChanged, [&setting] { return setting.value(); },
            [&setting](const T &value) { setting.setValue(value); }};
}

/// The link between one control and one setting or record field: the control shows the
/// value, follows its changes, and a change the user makes in the control sets the value. Echo
/// ends at once (a value the control already shows is not put back). A child of the control,
/// so the link ends with the control; it ends with the value's change signal too. GUI thread.
class SettingBinding final : public QObject, public SignalReceiver
{
public:
    SettingBinding(QObject *control, Signal<> &changed, std::function<void()> show);
    SettingBinding(QObject *control, ParameterBase &setting, std::function<void()> show);

    /// Called from the control's change signal: runs `read` unless the binding itself is
    /// putting the value into the control or the value has gone.
    void controlChanged(const std::function<void()> &read);
    /// Shows the value again, after something its showing depends on changed (a slider's
    /// scale, say).
    void refresh();
    /// Runs `change` on the control (a new range, new entries), whose change signals are then
    /// not the user's, and shows the value again.
    void reshape(const std::function<void()> &change);

private:
    std::function<void()> m_show;
    std::shared_ptr<SignalConnection> m_link;
    bool m_showing = false;
};

/// The general form: `show(control, value)` puts a value into the control, `read(control)`
/// takes the control's value, `changed` is the control's change signal. The control shows the
/// field at once.
template <class Control, class T, class ChangeSignal, class Show, class Read>
SettingBinding *bind(Control *control, Field<T> field, ChangeSignal changed, Show show, Read read)
{
    auto *binding = new SettingBinding(control, field.changed,
                                       [control, get = field.get, show] { show(control, get()); });
    QObject::connect(control, changed, binding, [binding, control, set = field.set, read] {
        binding->controlChanged([&] { set(read(control)); });
    });
    return binding;
}

template <class Control, class T, class ChangeSignal, class Show, class Read>
SettingBinding *bind(Control *control, Parameter<T> &setting, ChangeSignal changed, Show show,
                     Read read)
{
    return bind(control, field(setting), changed, show, read);
}

/// A checkable button or check box and a flag.
SettingBinding *bind(QAbstractButton *button, Field<bool> flag);
/// A checkable group box and a flag.
SettingBinding *bind(QGroupBox *box, Field<bool> flag);
/// A checkable action (a menu item) and a flag.
SettingBinding *bind(QAction *action, Field<bool> flag);
/// A combo box and the index of its current entry.
SettingBinding *bind(QComboBox *combo, Field<int> index);
/// A slider or scroll bar and its value.
SettingBinding *bind(QAbstractSlider *slider, Field<int> value);
SettingBinding *bind(QSpinBox *box, Field<int> value);
/// A single-selection list and its selected row; -1 (or a row the list lacks) selects none.
SettingBinding *bind(QListWidget *list, Field<int> row);
SettingBinding *bind(QDoubleSpinBox *box, Field<double> value);
/// A line edit and its text, followed as the user types.
SettingBinding *bind(QLineEdit *edit, Field<std::string> text);
SettingBinding *bind(QLineEdit *edit, Field<QString> text);

template <class Control, class T> SettingBinding *bind(Control *control, Parameter<T> &setting)
{
    return bind(control, field(setting));
}

}  // namespace Quarvex::UI
