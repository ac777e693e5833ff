#pragma once

#include "tools/framework/AnnotationAction.h"
#include "tools/labelmap/RefinementLogic.h"

#include <Quarvex/Core/Signal.h>

#include <map>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Quarvex {

class FrameSelector;
class LabelSelector;

/// The "Refine" tool: one post-processing operation of the active label over a range of frames
/// per button or key (RefinementLogic), each one undo level named after it.
class RefineAction : public AnnotationAction, public SignalReceiver
{
public:
    RefineAction();
    ~RefineAction() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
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

    /// Runs the operation on the active label; nothing without one or while inactive.
    void doOperation(RefineOperation operation);

    QPushButton *button(RefineOperation operation) const { return m_buttons.at(operation); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    FrameSelector *frameSelector() const { return m_frameSelector; }
    QGroupBox *frameGroup() const { return m_frameGroup; }
    QSpinBox *filterSizeSpin() const { return m_filterSpin; }
    QSlider *filterSizeSlider() const { return m_filterSlider; }
    QSpinBox *minimumSizeSpin() const { return m_minimumSpin; }
    QLabel *minimumSizeLabel() const { return m_minimumLabel; }

private:
    void updateComponentSizeThreshold();

    RefinementLogic m_logic;
    LabelSelector *m_labelSelector = nullptr;
    FrameSelector *m_frameSelector = nullptr;
    QGroupBox *m_frameGroup = nullptr;
    QGroupBox *m_connectivityGroup = nullptr;
    std::map<RefineOperation, QPushButton *> m_buttons;
    QSpinBox *m_filterSpin = nullptr;
    QSlider *m_filterSlider = nullptr;
    QSpinBox *m_minimumSpin = nullptr;
    QLabel *m_minimumLabel = nullptr;
};

}  // namespace Quarvex
