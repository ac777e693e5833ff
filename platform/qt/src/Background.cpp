#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>

namespace Quarvex::QtHelpers {

namespace {

// Work that ends sooner does not flash a dialog.
constexpr int kDialogDelayMs = 300;

/// What the worker hands back. Its last act is the store to `done`; the caller loads it after
/// joining, so everything the work wrote (its results in the caller's variables, the failure)
/// is ordered before the caller reads it by a plain C++ atomic as well as by QThread's join.
struct Handback
{
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

/// Runs `work` on the worker and records how it ended.
template <typename Work> void runAndHandBack(Handback &handback, Work &&work)
{
    try {
        work();
    } catch (...) {
        handback.failure = std::current_exception();
    }
    handback.done.store(true, std::memory_order_release);
}

/// Starts the worker, shows the dialog once the work outlasts the delay, waits for the worker
/// in a local event loop, and hands on the worker's failure.
void runBehindDialog(QThread &thread, ProgressDialog &dialog, const Handback &handback)
{
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &dialog, [&dialog] { dialog.show(); });
    showTimer.start(kDialogDelayMs);
    thread.start();
    // The work may have finished before the loop runs; finished() is then already queued.
    if (!thread.isFinished())
        loop.exec();
    thread.wait();
    showTimer.stop();
    dialog.hide();
    if (handback.done.load(std::memory_order_acquire) && handback.failure)
        std::rethrow_exception(handback.failure);
}

}  // namespace

void runInBackground(const std::function<void()> &work, const QString &text, const QString &title,
                     QWidget *parent)
{
    Handback handback;
    std::unique_ptr<QThread> thread(
        QThread::create([&work, &handback] { runAndHandBack(handback, work); }));

    ProgressDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.hideCancelButton();
    const std::unique_ptr<Progress::Task> busy = dialog.addBusyIndicator(text.toStdString());

    runBehindDialog(*thread, dialog, handback);
}

void runInBackground(const std::function<void(Progress &)> &work, QWidget *parent,
                     Qt::WindowFlags flags)
{
    ProgressDialog dialog(parent, flags);
    dialog.setWindowModality(Qt::ApplicationModal);
    Handback handback;
    std::unique_ptr<QThread> thread(QThread::create(
        [&work, &handback, &dialog] { runAndHandBack(handback, [&] { work(dialog); }); }));
    runBehindDialog(*thread, dialog, handback);
}

}  // namespace Quarvex::QtHelpers
