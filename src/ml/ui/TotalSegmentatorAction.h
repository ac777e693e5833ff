#pragma once

#include "ml/TotalSegmentatorLogic.h"
#include "tools/framework/ui/ToolAction.h"

#include <vector>

class QColor;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPixmap;
class QPushButton;
class QScrollArea;
class QWidget;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

/// The "Automatic CT Segmentation" tool's action: its page (the model list with the model's
/// credits and the error text, the mapping rows with "Ignore All" and "Auto-fill Labels", and
/// "Run"), bound to TotalSegmentatorLogic.
class TotalSegmentatorAction : public ToolAction
{
public:
    TotalSegmentatorAction();
    ~TotalSegmentatorAction() override;

    QWidget *ui(QWidget *parent) override;

    TotalSegmentatorLogic &segmentationLogic() { return m_logic; }
    /// The combo box of each mapping row, in row order.
    const std::vector<QComboBox *> &rowComboBoxes() const { return m_rowBoxes; }

    /// Runs the model behind a progress dialog; a failed prediction is shown in an error box.
    void runModel(QWidget *parent);

private:
    void showModels();
    void showState();
    QGroupBox *buildModelGroup(QWidget *page);
    QGroupBox *buildMappingGroup(QWidget *page, QPushButton *&ignoreAll, QPushButton *&autoFill);
    void showMappings();
    /// Row `index` of the mappings at row `r` of the grid.
    void addMappingRow(QGridLayout *grid, int r, std::size_t index, const QColor &color,
                       const QPixmap &arrow);
    void showAcknowledgments();

    TotalSegmentatorLogic m_logic;
    QComboBox *m_modelComboBox = nullptr;
    UI::SettingBinding *m_modelBinding = nullptr;
    QPushButton *m_acknowledgmentButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    QGroupBox *m_modelGroupBox = nullptr;
    QGroupBox *m_mappingGroupBox = nullptr;
    QScrollArea *m_mappingScrollArea = nullptr;
    QPushButton *m_runButton = nullptr;
    /// Owned by the grid inside the scroll area; replaced with it.
    std::vector<QComboBox *> m_rowBoxes;
    /// Emitted when a row's entry changed: the rows' combo boxes show their entries again.
    Signal<> m_selectionShown;
};

}  // namespace Quarvex
