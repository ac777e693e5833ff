#pragma once

#include "tools/labelmap/ui/LabelMapAction.h"

#include <memory>

class QDoubleSpinBox;
class QGroupBox;
class QPushButton;
class QSlider;
class QWidget;

namespace Quarvex {

class FrameSelector;
class LabelSelector;

namespace Seg {
class ThresholdTool;
}

/// The "Thresholding" tool: the active label goes wherever the image intensity lies in a
/// range, over a range of frames, except over locked labels; the range is previewed on the
/// views while the tool is active. The slider scale follows the shown frame's intensities.
class ThresholdingAction : public LabelMapAction
{
public:
    ThresholdingAction();
    ~ThresholdingAction() override;

    void init() override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent *event) override;

    void setRange(double low, double high);
    void refresh();
    void apply();
    void recomputeBounds();

    double lowerBound() const { return m_lower; }
    double upperBound() const { return m_upper; }
    Seg::ThresholdTool *thresholdTool() const { return m_tool.get(); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    FrameSelector *frameSelector() const { return m_frameSelector; }
    QSlider *sliderLow() const { return m_sliderLow; }
    QSlider *sliderHigh() const { return m_sliderHigh; }
    QDoubleSpinBox *spinLow() const { return m_spinLow; }
    QDoubleSpinBox *spinHigh() const { return m_spinHigh; }
    QGroupBox *frameGroup() const { return m_frameGroup; }

private:
    double sliderValue(int position) const;

    double m_lower = 0.0;
    double m_upper = 0.0;
    std::unique_ptr<Seg::ThresholdTool> m_tool;
    LabelSelector *m_labelSelector = nullptr;
    FrameSelector *m_frameSelector = nullptr;
    QSlider *m_sliderLow = nullptr;
    QSlider *m_sliderHigh = nullptr;
    QDoubleSpinBox *m_spinLow = nullptr;
    QDoubleSpinBox *m_spinHigh = nullptr;
    QGroupBox *m_frameGroup = nullptr;
    QPushButton *m_apply = nullptr;
    QWidget *m_page = nullptr;
    std::shared_ptr<SignalConnection> m_selectionConnection;
};

}  // namespace Quarvex
