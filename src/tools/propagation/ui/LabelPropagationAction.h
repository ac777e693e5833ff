#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/propagation/LabelPropagationLogic.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class QWidget;
class QVBoxLayout;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

class LabelSelector;

/// The "Label Propagation" tool's action: its page (what to propagate, the labels, the method
/// with the registration settings of each, mode and direction, "Run Propagation") bound to the
/// tool's logic (LabelPropagationLogic). A run computes on a worker behind a frameless progress
/// dialog with Cancel, while the views show every written frame.
class LabelPropagationAction : public ToolAction
{
public:
    LabelPropagationAction();
    ~LabelPropagationAction() override;

    QWidget *ui(QWidget *parent) override;

    LabelPropagationLogic &propagationLogic() { return m_logic; }
    QWidget *page() const { return m_page; }

    /// The run of the button: computes, then tells the user how it ended.
    void runPropagation();

private:
    /// The method with its registration parameters, the frames and the run button.
    void buildPropagationGroup(QVBoxLayout *layout);
    void showChoices();
    void showRunState();
    void showAlgorithm();

    LabelPropagationLogic m_logic;
    QWidget *m_page = nullptr;
    LabelSelector *m_labelSelector = nullptr;
    QGroupBox *m_dataTypeGroup = nullptr;
    QGroupBox *m_activeLabelGroup = nullptr;
    QComboBox *m_dataTypePicker = nullptr;
    QComboBox *m_algorithm = nullptr;
    UI::SettingBinding *m_algorithmBinding = nullptr;
    UI::SettingBinding *m_dataTypeBinding = nullptr;
    QGroupBox *m_interpolation = nullptr;
    QGroupBox *m_tracking = nullptr;
    QPushButton *m_run = nullptr;
};

}  // namespace Quarvex
