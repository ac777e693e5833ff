#include "common/WorkerWait.h"

#include <Quarvex/Core/Threading.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace Quarvex {

namespace {

/// Touched on the application's thread only.
int g_applicationWaits = 0;
/// Whether the application's thread waits for this thread in an event loop.
thread_local bool t_waitedOnByApplicationThread = false;
std::vector<const AfterWorkerWaits *> g_afterWaits;

bool onApplicationThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

/// Counts a wait of the application's thread (a worker wait, or a question asked in the middle
/// of an operation). Returns whether it was counted: one on any other thread is not.
bool beginCountedWait()
{
    if (!onApplicationThread())
        return false;
    ++g_applicationWaits;
    return true;
}

/// Ends a counted wait; the end of the outermost one posts the calls registered then.
void endCountedWait(bool counted)
{
    if (!counted || --g_applicationWaits > 0 || g_afterWaits.empty())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // A call may register or drop others: each is looked up again before it runs.
            const std::vector<const AfterWorkerWaits *> registered = g_afterWaits;
            for (const AfterWorkerWaits *after : registered)
                if (std::find(g_afterWaits.begin(), g_afterWaits.end(), after)
                    != g_afterWaits.end())
                    (*after)();
        },
        Qt::QueuedConnection);
}

class CountedWait final
{
public:
    CountedWait()
        : m_counted(beginCountedWait())
    {
    }
    ~CountedWait() { endCountedWait(m_counted); }
    CountedWait(const CountedWait &) = delete;
    CountedWait &operator=(const CountedWait &) = delete;

private:
    bool m_counted;
};

}  // namespace

WaitedOnByApplicationThread::WaitedOnByApplicationThread()
    : m_previous(t_waitedOnByApplicationThread)
{
    t_waitedOnByApplicationThread = true;
}

WaitedOnByApplicationThread::~WaitedOnByApplicationThread()
{
    t_waitedOnByApplicationThread = m_previous;
}

bool userCanBeAskedFromThisThread()
{
    return onApplicationThread() || (t_waitedOnByApplicationThread && QCoreApplication::instance());
}

// The call's end is signalled through a promise rather than a blocking queued call, so that
// the worker's wait is ordered after the call by the standard library's own synchronisation,
// which the thread sanitizer can follow.
bool runOnApplicationThreadAndWait(const std::function<void()> &call)
{
    if (onApplicationThread()) {
        call();
        return true;
    }
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return false;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        application,
        [&call, done] {
            // The caller waits for this call, so `call` is still alive here.
            try {
                call();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    try {
        finished.get();
        return true;
    } catch (const std::future_error &) {
        // The application went before the call could run.
        return false;
    }
}

bool askOnApplicationThread(const std::function<bool()> &ask)
{
    if (onApplicationThread())
        return ask();
    if (!t_waitedOnByApplicationThread)
        return false;
    bool answer = false;
    runOnApplicationThreadAndWait([&] { answer = ask(); });
    return answer;
}

bool applicationThreadWaitsOnWorker()
{
    return g_applicationWaits > 0;
}

QuestionMidOperation::QuestionMidOperation()
    : m_counted(beginCountedWait())
{
}

QuestionMidOperation::~QuestionMidOperation()
{
    endCountedWait(m_counted);
}

AfterWorkerWaits::AfterWorkerWaits(std::function<void()> resume)
    : m_resume(std::move(resume))
{
    g_afterWaits.push_back(this);
}

AfterWorkerWaits::~AfterWorkerWaits()
{
    g_afterWaits.erase(std::remove(g_afterWaits.begin(), g_afterWaits.end(), this),
                       g_afterWaits.end());
}

void runOnWorkerAndWait(const char *threadName, const std::function<void()> &work)
{
    const CountedWait counted;
    QEventLoop loop;
    const QPointer<QEventLoop> running(&loop);
    std::atomic<bool> finished{false};
    std::exception_ptr failure;
    // The work and what it refers to outlive the thread: it is joined below, so what the worker
    // wrote is plainly visible here afterwards.
    std::thread worker([threadName, &work, &finished, &failure, running] {
        Threading::setCurrentThreadName(threadName);
        const WaitedOnByApplicationThread waited;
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
