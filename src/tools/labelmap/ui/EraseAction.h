#pragma once

#include "tools/labelmap/ui/LabelMapAction.h"

#include <memory>

class QCheckBox;
class QPushButton;
class QWidget;

namespace Quarvex {

class BrushSettingsWidget;
class FrameSelector;
class LabelSelector;

namespace Seg {
class Brush;
class FreeformSelector;
}  // namespace Seg

/// The "Erase" tool: an eraser brush (paints 0, never over locked labels), the 3D scissors (a
/// lasso whose extrusion keeps the labels inside it and clears the rest of the frame, locked
/// labels kept) and two buttons that clear the active label or all unlocked labels over a range
/// of frames, optionally only inside the dataset's region of interest. Every change leaves one
/// undo level.
class EraseAction : public LabelMapAction
{
public:
    EraseAction();
    ~EraseAction() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void init() override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent *event) override;

    void updatePainter(bool settings, bool labels);
    /// Aligns the slice views to the voxel grid while the 2D eraser is on (by the setting).
    void alignViewsMaybe();
    /// Runs when the lasso finished: clears the focused frame outside the selection.
    void lassoCut();
    /// Clears the active label (`onlyActive`) or all unlocked labels over the chosen frames.
    void clearLabels(bool onlyActive);
    /// The pen cursor while the scissors are on, the region-of-interest box for a dataset with a
    /// region, and a repaint.
    void updateUI();

    Seg::Brush *brush() const { return m_brush.get(); }
    Seg::FreeformSelector *selector() const { return m_selector.get(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    FrameSelector *frameSelector() const { return m_frameSelector; }
    QPushButton *eraseButton() const { return m_erase; }
    QPushButton *cutButton() const { return m_cut; }
    QCheckBox *clearRoiBox() const { return m_clearRoi; }

private:
    std::unique_ptr<Seg::Brush> m_brush;
    std::unique_ptr<Seg::FreeformSelector> m_selector;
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
