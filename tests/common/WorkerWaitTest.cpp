#include "common/WorkerWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quarvex;

namespace {

// The work runs on another thread and can only end once this thread's event loop has run a
// queued call: the wait keeps the loop going, and the work's writes are visible afterwards.
TEST(WorkerWait, TheEventLoopRunsWhileTheWorkRuns)
{
    std::mutex mutex;
    std::condition_variable released;
    bool timerRan = false;
    std::thread::id workThread;
    int result = 0;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        std::lock_guard lock(mutex);
        timerRan = true;
        released.notify_all();
    });

    runOnWorkerAndWait("WorkerWaitTest", [&] {
        workThread = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return timerRan; });
        result = 42;
    });

    EXPECT_TRUE(timerRan);
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(result, 42);
}

// A failure of the work reaches the caller, once the worker has ended.
TEST(WorkerWait, AnExceptionOfTheWorkIsRethrownToTheCaller)
{
    std::atomic<bool> ran{false};
    try {
        runOnWorkerAndWait("WorkerWaitTest", [&] {
            ran = true;
            throw std::runtime_error("disk full");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_TRUE(ran);
}

// Work that ends at once leaves nothing behind: a later wait runs its work too.
TEST(WorkerWait, ImmediateWorkReturnsAndTheNextWaitWorks)
{
    int calls = 0;
    runOnWorkerAndWait("WorkerWaitTest", [&] { ++calls; });
    runOnWorkerAndWait("WorkerWaitTest", [&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

// A call registered to follow the waits runs neither during a wait (nested ones included) nor
// before the code that waited is done: only once the event loop turns after the outermost
// wait, and once per such end. A destroyed registration is not called.
TEST(WorkerWait, TheCallAfterTheWaitsRunsOnceTheWaitingCodeIsDone)
{
    std::vector<std::string> seen;
    AfterWorkerWaits after([&] {
        seen.push_back(applicationThreadWaitsOnWorker() ? "during a wait" : "after the waits");
    });
    EXPECT_FALSE(applicationThreadWaitsOnWorker());

    runOnWorkerAndWait("WorkerWaitTest", [] {});
    seen.push_back("waiting code resumed");
    std::promise<void> turned;
    runOnWorkerAndWait("WorkerWaitTest", [&] {
        // A second wait of the same code: the call posted by the first one arrives in it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                seen.push_back(applicationThreadWaitsOnWorker() ? "loop turned in a wait"
                                                                : "loop turned outside");
                turned.set_value();
            },
            Qt::QueuedConnection);
        // The work ends only after the loop has turned: a wait whose work ended before it
        // looked would not run the loop at all.
        turned.get_future().wait();
    });
    seen.push_back("waiting code done");
    QCoreApplication::processEvents();

    EXPECT_EQ(seen, (std::vector<std::string>{"waiting code resumed", "during a wait",
                                              "loop turned in a wait", "waiting code done",
                                              "after the waits"}));

    {
        AfterWorkerWaits dropped([&] { seen.push_back("dropped"); });
        runOnWorkerAndWait("WorkerWaitTest", [] {});
    }
    seen.clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"after the waits"}));
}

// A question asked in the middle of an operation counts as a wait while it is up and for as
// long as the operation that asked goes on, also across a worker wait of that operation (the
// file chosen, then written): the call comes once, after the operation, when the loop turns.
TEST(WorkerWait, AQuestionMidOperationCountsAsAWaitUntilTheOperationIsDone)
{
    std::vector<std::string> seen;
    AfterWorkerWaits after([&] {
        seen.push_back(applicationThreadWaitsOnWorker() ? "during a wait" : "after the operation");
    });
    {
        const QuestionMidOperation asking;
        // The box's own event loop, answered once it runs.
        QEventLoop box;
        QTimer::singleShot(0, &box, [&] {
            seen.push_back(applicationThreadWaitsOnWorker() ? "answered while held"
                                                            : "answered unheld");
            box.quit();
        });
        box.exec();
        runOnWorkerAndWait("WorkerWaitTest", [] {});
        QCoreApplication::processEvents();
        seen.push_back(applicationThreadWaitsOnWorker() ? "operation goes on held"
                                                        : "operation goes on unheld");
    }
    QCoreApplication::processEvents();

    EXPECT_EQ(seen, (std::vector<std::string>{"answered while held", "operation goes on held",
                                              "after the operation"}));
}

}  // namespace
