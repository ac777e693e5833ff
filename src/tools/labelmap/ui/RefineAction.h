#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/labelmap/RefineLogic.h"

#include <map>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QString;
class QVBoxLayout;
class QWidget;

namespace Quarvex {

class FrameSelector;
class LabelSelector;

/// The "Refine" tool's action: its page (the label list, the frame choice, a button per
/// operation and the sizes, bound to the tool's settings) over the tool's logic (RefineLogic).
/// An operation runs on a worker while a progress dialog waits over the page.
class RefineAction : public ToolAction
{
public:
    RefineAction();
    ~RefineAction() override;

    QWidget *ui(QWidget *parent) override;

    /// Runs the operation on the active label; nothing without one or while inactive.
    void doOperation(RefineOperation operation) { m_logic.run(operation); }

    RefineLogic &refineLogic() { return m_logic; }
    QPushButton *button(RefineOperation operation) const { return m_buttons.at(operation); }
    LabelSelector *labelSelector() const { return m_labelSelector; }
    QLabel *minimumSizeLabel() const { return m_minimumLabel; }

private:
    /// A button that runs `operation`, named after it.
    QPushButton *makeButton(RefineOperation operation, const QString &text, const QString &tip,
                            QWidget *parent);
    /// Keep the largest component, remove small ones, fill holes.
    void buildConnectivityGroup(QVBoxLayout *layout);
    /// Filter size, dilate, erode, smoothing, image-based refinement.
    void buildFiltersGroup(QVBoxLayout *layout);
    void fitToImage();

    RefineLogic m_logic;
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
