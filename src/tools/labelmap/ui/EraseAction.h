#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/EraseLogic.h"

class QCheckBox;
class QPushButton;
class QWidget;

namespace Quarvex {

class BrushSettingsWidget;
class FrameSelector;
class LabelSelector;

/// The "Erase" tool's action: its page (the label list, the eraser and its size, the scissors,
/// the clear buttons with their frame range and region-of-interest choice), bound to EraseLogic,
/// and the pen cursor while the scissors are on.
class EraseAction : public ToolAction
{
public:
    EraseAction();
    ~EraseAction() override;

    QWidget *ui(QWidget *parent) override;

    void updatePainter(bool settings, bool labels) { m_logic.updatePainter(settings, labels); }
    void lassoCut() { m_logic.lassoCut(); }
    void clearLabels(bool onlyActive) { m_logic.clearLabels(onlyActive); }
    /// The pen cursor while the scissors are on, the region-of-interest box for a dataset with a
    /// region, the frame chooser for a dataset of several frames.
    void updateUI();

    EraseLogic &eraseLogic() { return m_logic; }
    Seg::Brush *brush() const { return m_logic.brush(); }
    Seg::FreeformSelector *selector() const { return m_logic.selector(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }

private:
    EraseLogic m_logic;
    LabelSelector *m_labelSelector = nullptr;
    BrushSettingsWidget *m_brushSettings = nullptr;
    FrameSelector *m_frameSelector = nullptr;
    QPushButton *m_erase = nullptr;
    QPushButton *m_cut = nullptr;
    QPushButton *m_clearActive = nullptr;
    QPushButton *m_clearAll = nullptr;
    QCheckBox *m_clearRoi = nullptr;
    QWidget *m_page = nullptr;
    /// Whether this tool put the pen cursor on the application's cursor stack.
    bool m_penCursor = false;
};

}  // namespace Quarvex
