#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

namespace Quarvex::QtHelpers {

namespace {

// Work that ends sooner does not flash a dialog.
constexpr int kDialogDelayMs = 300;

/// Starts the worker, shows the dialog once the work outlasts the delay, waits for the worker
/// in a local event loop, and hands on the worker's failure.
void runBehindDialog(QThread &thread, ProgressDialog &dialog, const std::exception_ptr &failure)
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
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

void runInBackground(const std::function<void()> &work, const QString &text, const QString &title,
                     QWidget *parent)
{
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));

    ProgressDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.hideCancelButton();
    const std::unique_ptr<Progress::Task> busy = dialog.addBusyIndicator(text.toStdString());

    runBehindDialog(*thread, dialog, failure);
}

void runInBackground(const std::function<void(Progress &)> &work, QWidget *parent,
                     Qt::WindowFlags flags)
{
    ProgressDialog dialog(parent, flags);
    dialog.setWindowModality(Qt::ApplicationModal);
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&work, &failure, &dialog] {
        try {
            work(dialog);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    runBehindDialog(*thread, dialog, failure);
}

}  // namespace Quarvex::QtHelpers
