#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/ConnectedComponentsTool.h"

#include <QPointer>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace Quarvex {

class LabelSelector;

/// The "Connected Components" tool's action: its page (the label list with locks, the analysis
/// limits and start, splitting, the assignment controls, accept and reset), the popup naming the
/// component under the cursor and the label menu of a clicked component, bound to
/// ConnectedComponentsTool.
class ConnectedComponentsAction : public ToolAction
{
public:
    ConnectedComponentsAction();
    ~ConnectedComponentsAction() override;

    QWidget *ui(QWidget *parent) override;

    ConnectedComponentsTool &tool() { return m_tool; }
    QWidget *page() const { return m_page; }
    /// The label menu for a component, as "Assign Manually" opens it.
    std::unique_ptr<QMenu> labelMenu(uint8_t component);

private:
    void buildAnalysisGroup(QVBoxLayout *layout);
    /// A line, "or", a line.
    void addOrRow(QVBoxLayout *layout);
    void buildSplitGroup(QVBoxLayout *layout);
    void buildAssignGroup(QVBoxLayout *layout);
    /// What the page's controls do.
    void wireControls();
    /// What the page shows of the tool.
    void followTool();
    void refresh();
    void fillAssignments();
    void fillSplitViews();
    void showHover(const ComponentAssignments::HoverText &hover);
    void openMenu(uint8_t component);

    ConnectedComponentsTool m_tool;
    QWidget *m_page = nullptr;
    LabelSelector *m_labelSelector = nullptr;
    QSpinBox *m_minimumSize = nullptr;
    QLabel *m_minimumVolume = nullptr;
    QCheckBox *m_onlyBiggest = nullptr;
    QSpinBox *m_numberBiggest = nullptr;
    QLabel *m_resetWarning = nullptr;
    QLabel *m_analysisError = nullptr;
    QPushButton *m_start = nullptr;
    QCheckBox *m_autoStart = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_useLabels = nullptr;
    QGroupBox *m_boxSplit = nullptr;
    /// Emitted by refresh(): the bound controls show the tool's state again.
    Signal<> m_stateShown;
    QPushButton *m_splitManually = nullptr;
    QPushButton *m_splitView = nullptr;
    QComboBox *m_splitViews = nullptr;
    QGroupBox *m_boxAssign = nullptr;
    QLabel *m_unassigned = nullptr;
    QPushButton *m_assignManually = nullptr;
    QPushButton *m_setUnassigned = nullptr;
    QComboBox *m_possibleAssignments = nullptr;
    QPushButton *m_resetAssignments = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_reset = nullptr;
    std::unique_ptr<QWidget> m_hoverPopup;
    bool m_penCursor = false;
};

}  // namespace Quarvex
