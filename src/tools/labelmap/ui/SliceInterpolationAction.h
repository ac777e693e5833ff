#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/SliceInterpolationLogic.h"

class QPushButton;

namespace Quarvex {

class LabelSelector;

/// The "Slice Interpolation" tool's action: its page (the label list and the run button) over
/// the tool's logic (SliceInterpolationLogic); a run reports to a progress dialog over the label
/// list, and what could not be interpolated is told to the user.
class SliceInterpolationAction : public ToolAction
{
public:
    SliceInterpolationAction();
    ~SliceInterpolationAction() override;

    QWidget *ui(QWidget *parent) override;

    /// Interpolates the active label in the focused frame; failures are told to the user.
    void runInterpolation();

    SliceInterpolationLogic &interpolationLogic() { return m_logic; }
    LabelSelector *labelSelector() const { return m_labelSelector; }

private:
    SliceInterpolationLogic m_logic;
    LabelSelector *m_labelSelector = nullptr;
    QPushButton *m_button = nullptr;
};

}  // namespace Quarvex
