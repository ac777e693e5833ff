#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/InteractiveDeformationLogic.h"

class QLabel;

namespace Quarvex {

class BrushSettingsWidget;

/// The "Interactive Deformation" tool's action: its page (the brush size, bound to the shared
/// brush, and a warning when the resources for the field are missing) over the tool's logic
/// (InteractiveDeformationLogic).
class InteractiveDeformationAction : public ToolAction
{
public:
    InteractiveDeformationAction();
    ~InteractiveDeformationAction() override;

    QWidget *ui(QWidget *parent) override;

    InteractiveDeformationLogic &deformationLogic() { return m_logic; }
    DeformationLogic &deformation() { return m_logic.deformation(); }
    bool deformationMode() const { return m_logic.deformationMode(); }
    QWidget *page() const { return m_page; }
    BrushSettingsWidget *sizeControl() const { return m_size; }

private:
    InteractiveDeformationLogic m_logic;
    QWidget *m_page = nullptr;
    QLabel *m_noResources = nullptr;
    BrushSettingsWidget *m_size = nullptr;
};

}  // namespace Quarvex
