/*
 * Runs the caller's function on a worker while the GUI thread shows a dialog with one busy bar.
 * Cancel travels from that bar's task through the dialog's signal into a flag, which the worker's
 * own progress object reports to its tasks. The wait in the middle keeps the locals alive until
 * the worker is done with them.
 */
#include "common/ui/CancellableWork.h"

#include "common/WorkerWait.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <atomic>
#include <exception>
#include <memory>

namespace Quarvex::UI {

namespace {

/// The worker's progress: its tasks count as cancelled once the user cancelled.
class CancelFlagProgress final : public Progress
{
public:
    // Must happen here: once the base destructor runs, virtual calls no longer reach the override
    // below.
    ~CancelFlagProgress() override { detachAllTasks(); }
    void cancel() { m_canceled = true; }
    bool canceled() const { return m_canceled; }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_canceled; }

private:
    // Set on the GUI thread, read by the worker.
    std::atomic<bool> m_canceled{false};
};

}  // namespace

bool runCancellableWork(QWidget *parent, const QString &title,
                        const std::function<void(Progress &)> &work)
{
    CancelFlagProgress progress;
    ProgressDialog dialog(UI::getProgressParent(parent), Qt::FramelessWindowHint | Qt::Dialog);
    dialog.setObjectName(QStringLiteral("CancellableWorkDialog"));
    dialog.setWindowModality(Qt::ApplicationModal);
    const std::unique_ptr<Progress::Task> busy = dialog.addBusyIndicator(title.toStdString());

    QObject::connect(&dialog, &ProgressDialog::taskStateChanged, &dialog, [&] {
        if (busy->wasCanceled())
            progress.cancel();
    });
    dialog.show();
    // The work ends within a moment of a cancel; meanwhile the event loop runs on.
    runOnWorkerAndWait("CancellableWork", [&work, &progress] {
        // After a failure the caller still gets true, unless the user cancelled.
        try {
            work(progress);
        } catch (const std::exception &error) {
            QVX_LOG_ERROR("", "Background work failed: {}", error.what());
        } catch (...) {
            QVX_LOG_ERROR("", "Background work failed");
        }
    });
    dialog.hide();
    return !progress.canceled();
}

}  // namespace Quarvex::UI
