#pragma once

#include "tools/contour/DrawContourLogic.h"
#include "tools/framework/ui/ToolAction.h"

#include <QObject>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

class FrameSelector;
class LabelSelector;

/// The "Draw Contour" tool's action: its page (active label, the five operations with their
/// controls, the contour list) over the tool's logic (DrawContourLogic). The page shows the
/// controls of the chosen operation only, rebuilds the contour list whenever the logic says so,
/// shows the name of the contour under the cursor in a popup and the logic's messages in
/// message boxes. Its controls are found by their object names.
class DrawContourAction : public QObject, public ToolAction
{
public:
    DrawContourAction();
    ~DrawContourAction() override;

    QWidget *ui(QWidget *parent) override;

    DrawContourLogic &contourLogic() { return m_logic; }

private:
    void buildDrawGroup(QVBoxLayout *layout);
    void buildGenerateGroup(QVBoxLayout *layout);
    void buildClearGroup(QVBoxLayout *layout);
    void buildFilesGroup(QVBoxLayout *layout);
    void buildPropagateGroup(QVBoxLayout *layout);
    void buildListGroup(QVBoxLayout *layout);
    /// Connects the page to the logic.
    void wire();
    /// The numbers beside the adaptiveness and division sliders.
    void showValues();
    void showKinds();
    /// The refinement controls for closed kinds, radius and adaptiveness for open ones.
    void showKindParameters();
    void showState();
    void showDataSet();
    void showOperation();
    void rebuildTable();
    void showTable();
    void showTableMenu(const QPoint &position);
    void exportContours();
    void importContours();

    DrawContourLogic m_logic;
    QWidget *m_page = nullptr;
    LabelSelector *m_labelSelector = nullptr;
    QComboBox *m_operations = nullptr;
    std::array<QGroupBox *, 5> m_groups{};
    QPushButton *m_draw = nullptr;
    QComboBox *m_kinds = nullptr;
    UI::SettingBinding *m_kindsBinding = nullptr;
    QWidget *m_closedParams = nullptr;
    QWidget *m_openParams = nullptr;
    QCheckBox *m_refine = nullptr;
    QLabel *m_adaptivenessValue = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_discard = nullptr;
    QGroupBox *m_helpBox = nullptr;
    QLabel *m_helpText = nullptr;
    QLabel *m_divisionFactor = nullptr;
    FrameSelector *m_generationFrames = nullptr;
    FrameSelector *m_clearFrames = nullptr;
    QRadioButton *m_viewAllFrames = nullptr;
    QRadioButton *m_viewFocusFrame = nullptr;
    QTableWidget *m_table = nullptr;
    UI::SettingBinding *m_tableBinding = nullptr;  ///< the table and the logic's contours
    std::unique_ptr<QWidget> m_hoverPopup;
};

}  // namespace Quarvex
