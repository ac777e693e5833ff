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
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace Quarvex::UI {

/// The link between one control and one setting: the control shows the setting, follows its
/// changes, and a change the user makes in the control sets the setting. Echo ends at once (a
/// value the control already shows is not put back). A child of the control, so the link ends
/// with the control; it ends with the setting's signal too. GUI thread.
class SettingBinding final : public QObject, public SignalReceiver
{
public:
    SettingBinding(QObject *control, ParameterBase &setting, std::function<void()> show);

    /// Called from the control's change signal: runs `read` unless the binding itself is
    /// putting the setting into the control or the setting has gone.
    void controlChanged(const std::function<void()> &read);
    /// Shows the setting again, after something its showing depends on changed (a slider's
    /// scale, say).
    void refresh();
    /// Runs `change` on the control (a new range, new entries), whose change signals are then
    /// not the user's, and shows the setting again.
    void reshape(const std::function<void()> &change);

private:
    std::function<void()> m_show;
    std::shared_ptr<SignalConnection> m_link;
    bool m_showing = false;
};

/// The general form: `show(value)` puts a value into the control, `read()` takes the control's
/// value, `changed` is the control's change signal. The control shows the setting at once.
template <class Control, class T, class ChangeSignal, class Show, class Read>
SettingBinding *bind(Control *control, Parameter<T> &setting, ChangeSignal changed, Show show,
                     Read read)
{
    auto *binding = new SettingBinding(
        control, setting, [control, &setting, show] { show(control, setting.value()); });
    QObject::connect(control, changed, binding, [binding, control, &setting, read] {
        binding->controlChanged([&] { setting.setValue(read(control)); });
    });
    return binding;
}

/// A checkable button or check box and a flag.
SettingBinding *bind(QAbstractButton *button, Parameter<bool> &setting);
/// A combo box and the index of its current entry.
SettingBinding *bind(QComboBox *combo, Parameter<int> &index);
/// A slider or scroll bar and its value.
SettingBinding *bind(QAbstractSlider *slider, Parameter<int> &value);
SettingBinding *bind(QSpinBox *box, Parameter<int> &value);
SettingBinding *bind(QDoubleSpinBox *box, Parameter<double> &value);
/// A line edit and its text (UTF-8), followed as the user types.
SettingBinding *bind(QLineEdit *edit, Parameter<std::string> &text);

}  // namespace Quarvex::UI
