#include "common/WorkerWait.h"

#include <Quarvex/Core/Threading.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <atomic>
#include <exception>
#include <thread>

namespace Quarvex {

void runOnWorkerAndWait(const char *threadName, const std::function<void()> &work)
{
    QEventLoop loop;
    const QPointer<QEventLoop> running(&loop);
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    // The work and what it refers to outlive the thread: it is joined below, so what the worker
    // wrote is plainly visible here afterwards.
    std::thread worker([threadName, &work, &finished, &failure, running] {
        Threading::setCurrentThreadName(threadName);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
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
    // The worker posts its end after setting the flag: either the flag is seen here or the
    // posted quit ends the loop.
    if (!finished && QCoreApplication::instance())
        loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace Quarvex
