/*
 * Puts a page of widgets over a ThresholdingLogic held by value. Calls such as setRange() and
 * apply() go straight to that logic, while the widget and binding pointers stay null until ui()
 * has built the page. Each end of the range is shown twice, by a field and by a slider, which
 * showScale() brings in line with the logic's bounds.
 */
#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/ThresholdingLogic.h"

class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QSlider;
class QWidget;

namespace Quarvex {

class FrameSelector;
class LabelSelector;
namespace UI {
class SettingBinding;
}

/// The "Thresholding" tool's action: its page (the label list, the range as sliders and fields,
/// the frame range and "Apply"), bound to ThresholdingLogic.
class ThresholdingAction : public ToolAction
{
public:
    ThresholdingAction();
    ~ThresholdingAction() override;

    QWidget *ui(QWidget *parent) override;

    void setRange(double low, double high) { m_logic.setRange(low, high); }
    void refresh() { m_logic.refresh(); }
    void apply() { m_logic.apply(); }
    void recomputeBounds() { m_logic.recomputeBounds(); }

    ThresholdingLogic &thresholdingLogic() { return m_logic; }
    double lowerBound() const { return m_logic.lowerBound(); }
    double upperBound() const { return m_logic.upperBound(); }
    Seg::ThresholdTool *thresholdTool() const { return m_logic.thresholdTool(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }

private:
    // Uses the four bindings and the frame group without null checks, so it may run only after
    // ui() has set them.
    void showScale();

    ThresholdingLogic m_logic;
    LabelSelector *m_labelSelector = nullptr;
    FrameSelector *m_frameSelector = nullptr;
    QSlider *m_sliderLow = nullptr;
    QSlider *m_sliderHigh = nullptr;
    QDoubleSpinBox *m_spinLow = nullptr;
    QDoubleSpinBox *m_spinHigh = nullptr;
    QGroupBox *m_frameGroup = nullptr;
    QPushButton *m_apply = nullptr;
    QWidget *m_page = nullptr;
    // One binding per widget, kept so that showScale() can reshape the fields and refresh the
    // sliders.
    UI::SettingBinding *m_lowField = nullptr;
    UI::SettingBinding *m_highField = nullptr;
    UI::SettingBinding *m_lowSlider = nullptr;
    UI::SettingBinding *m_highSlider = nullptr;
};

}  // namespace Quarvex
