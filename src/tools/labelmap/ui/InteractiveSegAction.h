#pragma once

#include "tools/labelmap/InteractiveSegmentationLogic.h"
#include "tools/labelmap/ui/BrushAction.h"

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace Quarvex {

/// The "Interactive Segmentation" tool's action: the brush page with a group of its own (the
/// auto-run and smoothing settings, "Run Segmentation", the progress and "Accept Result") and
/// the label list's import and export entries, over InteractiveSegmentationLogic.
class InteractiveSegAction : public BrushAction
{
public:
    InteractiveSegAction();
    ~InteractiveSegAction() override;

    QWidget *ui(QWidget *parent) override;

    void started() { segmentationLogic().started(); }
    void setProgress(int value, int max) { segmentationLogic().setProgress(value, max); }
    void stopped(int reason) { segmentationLogic().stopped(reason); }
    void acceptSegmentation() { segmentationLogic().acceptSegmentation(); }
    void updateLabelSettings() { segmentationLogic().updateLabelSettings(); }
    /// "Export Selected Label": writes a mask of the active label into a native file, on a worker
    /// behind a progress dialog on the page.
    void customExportAction();
    /// "Import Selected Label": reads a label-map file on a worker behind a progress dialog, then
    /// takes it as background seeds or into the active label.
    void customImportAction();

    InteractiveSegmentationLogic &segmentationLogic() const;
    Seg::WatershedTool *watershed() const { return segmentationLogic().watershed(); }
    bool resultPending() const { return segmentationLogic().resultPending(); }

private:
    void showRunState();

    QCheckBox *m_autoRun = nullptr;
    QCheckBox *m_smoothing = nullptr;
    QPushButton *m_run = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_accept = nullptr;
    /// Whether the bar shows the run's warning now.
    bool m_warningShown = false;
};

}  // namespace Quarvex
