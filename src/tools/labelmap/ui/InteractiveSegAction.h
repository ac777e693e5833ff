#pragma once

#include "tools/labelmap/ui/BrushAction.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace Quarvex {

class SignalConnection;

namespace Seg {
class WatershedTool;
}

/// The "Interactive Segmentation" tool: seeds painted with the brush (the labels of the layer,
/// and "Background" seeds of value 253 in the background's row) grow over the image in the
/// background; the preview can be accepted into the label map. Background seeds leave the label
/// map again when the user turns to another frame or leaves the tool. The label list's menu
/// imports a label file into the selected label, or as background seeds, and exports the
/// selected label.
class InteractiveSegAction : public QObject, public BrushAction
{
public:
    InteractiveSegAction();
    ~InteractiveSegAction() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    QIcon icon() const override;
    QString text() const override;
    QString description() const override;
    QString docPath() const override;
    QWidget *ui(QWidget *parent) override;
    void activate() override;
    void deactivate() override;

    void started();
    void setProgress(int value, int max);
    void stopped(int reason);
    void acceptSegmentation();
    void updateLabelSettings();
    void customExportAction();
    void customImportAction();

    Seg::WatershedTool *watershed() const { return m_tool.get(); }
    QCheckBox *autoRunBox() const { return m_autoRun; }
    QCheckBox *smoothingBox() const { return m_smoothing; }
    QPushButton *runButton() const { return m_run; }
    QPushButton *acceptButton() const { return m_accept; }
    QProgressBar *progressBar() const { return m_progress; }
    bool resultPending() const { return m_pending; }
    QTimer &autoRunTimer() { return m_timer; }

protected:
    void strokeStarted() override;
    void labelMapChanged(bool wroteLabel) override;
    void strokeFinished() override;

private:
    void frameChanged();
    void labelMapEdited();
    void regionChanged();
    /// Passes the dataset's region of interest to the watershed tool as its crop region.
    void applyRegion();
    /// The held result no longer fits the data: it is dropped, a running job aborted, and with
    /// "Auto-Run Segmentation" a new run is due (not during a stroke).
    void restart();
    /// Restarts the auto-run delay when "Auto-Run Segmentation" is checked and no stroke runs.
    void trigger();

    QCheckBox *m_autoRun = nullptr;
    QCheckBox *m_smoothing = nullptr;
    QPushButton *m_run = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_accept = nullptr;
    int m_seedFrame = 0;
    bool m_changed = false;
    QTimer m_timer;
    std::unique_ptr<Seg::WatershedTool> m_tool;
    std::vector<std::shared_ptr<SignalConnection>> m_activation;
    bool m_pending = false;
};

}  // namespace Quarvex
