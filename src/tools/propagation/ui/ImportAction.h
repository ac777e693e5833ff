#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/propagation/ImportLogic.h"
#include "tools/propagation/ui/ToolMessageBoxes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeView;
class QWidget;

namespace Quarvex {

class FramedWidgetWithButtons;
class LabelMappingsWidget;
class LabelSelector;

/// The "Import" tool's action: its page (the label list for locking, the label-map source
/// buttons, the mapping editor with the preview switch and Apply, and the annotation file with
/// its checkable tree and Apply) bound to the tool's logic (ImportLogic).
class ImportAction : public ToolAction
{
public:
    ImportAction();
    ~ImportAction() override;

    QWidget *ui(QWidget *parent) override;

    ImportLogic &importLogic() { return m_logic; }
    QWidget *page() const { return m_page; }
    QPushButton *selectLayerButton() const { return m_selectLayer; }
    QPushButton *selectAnnotationFileButton() const { return m_selectAnnotationFile; }
    QTreeView *annotationsView() const { return m_annotationsView; }

    /// The layer menu's choice, as the menu would make it.
    void chooseLayer(std::size_t index) { m_logic.labelMaps().selectLayer(index); }

private:
    /// Sources of a label map, the assignment of its labels, preview and apply.
    void buildLabelMapGroup();
    /// Annotations read from a file, and their apply.
    void buildAnnotationsGroup();
    void chooseFile();
    void chooseAnnotationFile();
    void openLayerMenu();
    void showSource();
    void showLayers();
    void showAnnotations();

    ImportLogic m_logic;
    ToolMessageBoxes m_prompts;
    QWidget *m_page = nullptr;
    LabelSelector *m_labelSelector = nullptr;
    QGroupBox *m_labelsGroup = nullptr;
    QGroupBox *m_labelMapBox = nullptr;
    QPushButton *m_selectFile = nullptr;
    QPushButton *m_selectLayer = nullptr;
    FramedWidgetWithButtons *m_mappingsFrame = nullptr;
    LabelMappingsWidget *m_mappings = nullptr;
    QLabel *m_noLayer = nullptr;
    QCheckBox *m_showPreview = nullptr;
    QPushButton *m_import = nullptr;
    QGroupBox *m_annotationsBox = nullptr;
    QPushButton *m_selectAnnotationFile = nullptr;
    QTreeView *m_annotationsView = nullptr;
    QPushButton *m_applyAnnotations = nullptr;
};

}  // namespace Quarvex
