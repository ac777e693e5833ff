#include "common/WorkerWait.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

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

}  // namespace
