#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/labelmap/DeformationLogic.h"

#include <Quarvex/Core/Signal.h>

class QLabel;

namespace Quarvex {

class BrushSettingsWidget;

/// The "Interactive Deformation" tool: a circle of the brush radius in the slice views; a drag
/// pulls the label map's outline along (DeformationLogic), released it is written as one undo
/// level "Deformation". Space takes the circle out of the views and puts it back.
class InteractiveDeformationAction : public AnnotationAction, public SignalReceiver
{
public:
    InteractiveDeformationAction();
    ~InteractiveDeformationAction() override;

    bool isProjectCompatible() const override;
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(const DataSet &) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    bool isReadOnly() const override { return false; }
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent *event) override;

    DeformationLogic &deformation() { return m_logic; }
    bool deformationMode() const { return m_mode; }
    QWidget *page() const { return m_page; }
    QLabel *noResourcesLabel() const { return m_noResources; }
    BrushSettingsWidget *sizeControl() const { return m_size; }

private:
    void setMode(bool on);

    DeformationLogic m_logic;
    QWidget *m_page = nullptr;
    QLabel *m_noResources = nullptr;
    BrushSettingsWidget *m_size = nullptr;
    bool m_mode = true;
    bool m_inViews = false;
};

}  // namespace Quarvex
