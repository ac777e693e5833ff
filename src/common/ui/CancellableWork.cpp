#include "common/ui/CancellableWork.h"

#include "common/ui/UiHelpers.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace Quarvex::UI {

namespace {

/// The worker's progress: its tasks count as cancelled once the user cancelled.
class CancelFlagProgress final : public Progress
{
public:
    ~CancelFlagProgress() override { detachAllTasks(); }
    void cancel() { m_canceled = true; }
    bool canceled() const { return m_canceled; }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_canceled; }

private:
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

    QEventLoop loop;
    const QPointer<QEventLoop> running(&loop);
    std::atomic<bool> finished{false};
    QObject::connect(&dialog, &ProgressDialog::taskStateChanged, &loop, [&] {
        if (busy->wasCanceled())
            progress.cancel();
    });
    // The work and what it refers to outlive the thread: it is joined below.
    std::thread worker([&work, &progress, &finished, running] {
        Threading::setCurrentThreadName("CancellableWork");
        try {
            work(progress);
        } catch (const std::exception &error) {
            QVX_LOG_ERROR("", "Background work failed: {}", error.what());
        } catch (...) {
            QVX_LOG_ERROR("", "Background work failed");
        }
        finished = true;
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [running] {
                    if (running)
                        running->quit();
                },
                Qt::QueuedConnection);
    });
    dialog.show();
    if (!finished)
        loop.exec();
    // The work has posted its end (or ends within a moment of a cancel): nothing blocks here.
    worker.join();
    dialog.hide();
    return !progress.canceled();
}

}  // namespace Quarvex::UI
