/*
 * Tests the order, overflow, waiting, stopping and failure of BackgroundThreadQueue with a
 * consumer whose progress the test steers. The worker calls process(), which reports its start and
 * then blocks until the test releases it or opens the gate. waitStarted() tells the test that a
 * task has been taken up, so a state such as one task in process and two waiting is reached
 * without sleeping. The consumer is declared before the queue in each test, so it outlives the
 * worker that uses it.
 */
#include "tools/contour/BackgroundThreadQueue.h"

#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Quarvex {
namespace {

/// Records the requests it processes; holds each one until released when gated, and throws
/// for a request of -1.
class GatedConsumer : public BackgroundThreadConsumer<int>
{
public:
    explicit GatedConsumer(bool gated)
        : m_open(!gated)
    {
    }
    void process(TimestampedPayload<int> request) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        // Waiting gives up the mutex, so the test thread can call release(), open() or done()
        // while a request is held here.
        m_changed.wait(lock, [this] { return m_open || m_releases > 0; });
        // A release is used up by one request, while an open gate lets requests through without
        // touching the count.
        if (!m_open)
            --m_releases;
        // Thrown after the start was counted but before the value is recorded, so a failing
        // request is missing from done().
        if (*request.payload == -1)
            throw std::runtime_error("broken frame");
        m_done.push_back(*request.payload);
        m_changed.notify_all();
    }
    void waitStarted(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts starts since construction, not requests running at the moment: waitStarted(2)
        // returns once the second request has begun.
        m_changed.wait(lock, [&] { return m_started >= n; });
    }
    void release(int n = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_releases += n;
        m_changed.notify_all();
    }
    void open()
    {
        // Opening is final, as no method closes the gate again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<int> done()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }

private:
    // Guards the gate, both counters and the list, which the worker and the test threads share.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    int m_releases = 0;
    int m_started = 0;
    std::vector<int> m_done;
};

TimestampedPayload<int> request(int value)
{
    return {0, std::make_shared<int>(value)};
}

TEST(BackgroundThreadQueue, ProcessesInOrderOnOneWorkerAndStartsOnlyOnce)
{
    GatedConsumer consumer(false);
    BackgroundThreadQueue<int> queue(&consumer);
    queue.start(true);
    // A second worker could record values out of order, which the comparison with 0 to 49 would
    // show.
    queue.start(true);
    for (int i = 0; i < 50; ++i)
        queue.push(request(i));
    queue.waitUntilEmpty();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[std::size_t(i)] = i;
    EXPECT_EQ(consumer.done(), expected);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(BackgroundThreadQueue, StopBeforeStartReturnsAtOnceAndPushAfterStopIsDiscarded)
{
    Testing::LogCapture log;
    GatedConsumer consumer(false);
    {
        BackgroundThreadQueue<int> idle(&consumer);
        idle.stop();
    }
    // A queue that was never started has no thread to wait for, so stopping it logs nothing.
    EXPECT_TRUE(log.entries().empty());

    BackgroundThreadQueue<int> queue(&consumer);
    queue.start();
    queue.stop();
    queue.push(request(7));
    EXPECT_EQ(queue.size(), 0u);
    // Would hang if the request pushed after the stop had been kept, since no worker is left to
    // take it.
    queue.waitUntilEmpty();
    EXPECT_TRUE(consumer.done().empty());
}

TEST(BackgroundThreadQueue, OverflowDropsTheOldestWaitingTaskAndFulfilsIt)
{
    GatedConsumer consumer(true);
    BackgroundThreadQueue<int> queue(&consumer);
    queue.start();
    queue.push(request(-100));  // in process, held by the gate
    consumer.waitStarted(1);
    for (int i = 0; i < 10000; ++i)
        queue.push(request(i));
    // The size includes the task in process: 10000 waiting and one held by the gate.
    EXPECT_EQ(queue.size(), 10001u);
    queue.push(request(10000));
    EXPECT_EQ(queue.size(), 10001u);
    // Waiting tasks come back oldest first: 0 was given up for 10000.
    auto rest = queue.clearPending();
    ASSERT_EQ(rest.size(), 10000u);
    EXPECT_EQ(*rest.front().payload, 1);
    EXPECT_EQ(*rest.back().payload, 10000);
    consumer.open();
    queue.waitUntilEmpty();
    EXPECT_EQ(consumer.done(), std::vector<int>{-100});
}

TEST(BackgroundThreadQueue, IdleAndEmptyWaitsDiffer)
{
    GatedConsumer consumer(true);
    BackgroundThreadQueue<int> queue(&consumer);
    queue.push(request(1));
    queue.push(request(2));
    // Not started: nothing in process, so idle at once; tasks wait.
    queue.waitUntilIdle();
    // Waiting for idle looks only at the task in process; waitUntilEmpty() here would block, as
    // nothing takes the two tasks.
    EXPECT_FALSE(queue.isProcessing());
    EXPECT_EQ(queue.size(), 2u);

    queue.start();
    consumer.waitStarted(1);
    EXPECT_TRUE(queue.isProcessing());
    consumer.release(1);
    // The single release is spent on task 1, so the worker takes up task 2 and is held again.
    consumer.waitStarted(2);
    consumer.release(1);
    queue.waitUntilEmpty();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(consumer.done(), (std::vector<int>{1, 2}));
    queue.waitUntilIdle();
}

TEST(BackgroundThreadQueue, ClearPendingLetsTheTaskInProcessFinish)
{
    GatedConsumer consumer(true);
    BackgroundThreadQueue<int> queue(&consumer);
    queue.start();
    queue.push(request(1));
    consumer.waitStarted(1);
    queue.push(request(2));
    queue.push(request(3));
    // Only the two waiting tasks are returned; task 1 stays with the worker.
    EXPECT_EQ(queue.clearPending().size(), 2u);
    consumer.open();
    queue.waitUntilEmpty();
    // Shows that the queue goes on working after it was cleared.
    queue.push(request(4));
    queue.waitUntilEmpty();
    EXPECT_EQ(consumer.done(), (std::vector<int>{1, 4}));
}

TEST(BackgroundThreadQueue, StopProcessesNoWaitingTaskAndLeavesTheirPromisesBroken)
{
    Testing::LogCapture log;
    GatedConsumer consumer(true);
    auto queue = std::make_unique<BackgroundThreadQueue<int>>(&consumer);
    queue->start();
    queue->push(request(1));
    consumer.waitStarted(1);
    queue->push(request(2));
    // stop() waits for the worker, which the gate still holds, so it needs a thread of its own.
    std::thread stopper([&] { queue->stop(); });
    // The stop request is made before this line is written; only then may task 1 end.
    while (!log.contains(Log::Trace, "",
                         "BackgroundThreadQueue waiting for processing thread "
                         "to finish."))
        std::this_thread::yield();
    consumer.release(1);
    stopper.join();
    EXPECT_EQ(consumer.done(), std::vector<int>{1});
    EXPECT_EQ(queue->size(), 1u);
    // Destroying the queue must not process task 2 either, although it is still waiting.
    queue.reset();
    EXPECT_EQ(consumer.done(), std::vector<int>{1});
}

TEST(BackgroundThreadQueue, ThrowingConsumerEndsTheWorkerWithItsMessageAndWaitsReturn)
{
    Testing::LogCapture log;
    GatedConsumer consumer(false);
    BackgroundThreadQueue<int> queue(&consumer);
    queue.start();
    queue.push(request(-1));
    // The failed task never completes, so the waits must also return when the worker has ended.
    queue.waitUntilEmpty();
    queue.waitUntilIdle();
    EXPECT_TRUE(queue.hasFailed());
    EXPECT_TRUE(log.contains(Log::Error, "BackgroundThreadQueue",
                             "An unexpected exception occurred while running the processing "
                             "thread: broken frame"));
    queue.push(request(5));
    queue.waitUntilEmpty();
    EXPECT_TRUE(consumer.done().empty());
    // The failed request and the one pushed after it both still count.
    EXPECT_EQ(queue.size(), 2u);
}

}  // namespace
}  // namespace Quarvex
