#pragma once

#include "ml/RunAlgorithmLogic.h"
#include "tools/framework/ui/ToolAction.h"

#include <memory>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace Quarvex {

class LabelSelector;

/// The "Run Algorithm" tool's action: its page (the label list with locks, the file to run with
/// a browse button and "Run Script", the recently run files) over RunAlgorithmLogic.
class RunAlgorithmAction : public ToolAction, private RunAlgorithmPrompts
{
public:
    RunAlgorithmAction();
    ~RunAlgorithmAction() override;

    QWidget *ui(QWidget *parent) override;

    RunAlgorithmLogic &runLogic() { return m_logic; }
    /// Runs a file as "Run Script" does.
    void runAlgorithm(const QString &path) { m_logic.runAlgorithm(path); }
    /// Refills the recent table from the settings.
    void refreshTableWidget();

private:
    void showError(const QString &context, const QString &message, bool overPage) override;
    void browse();

    RunAlgorithmLogic m_logic;
    QWidget *m_dialogParent = nullptr;
    LabelSelector *m_labels = nullptr;
    QLineEdit *m_path = nullptr;
    QToolButton *m_picker = nullptr;
    QPushButton *m_run = nullptr;
    QTableWidget *m_recent = nullptr;
};

}  // namespace Quarvex
