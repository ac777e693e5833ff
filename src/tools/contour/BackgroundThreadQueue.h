#pragma once

#include <Quarvex/Core/Log.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace Quarvex {

/// One request of a BackgroundThreadQueue: its data, shared between the queue and the consumer.
/// Nothing reads the time stamp; it stays zero.
template <class T> struct TimestampedPayload
{
    int64_t timestamp = 0;
    std::shared_ptr<T> payload;
};

/// Does the work of a BackgroundThreadQueue on its worker thread; must outlive the queue.
template <class T> class BackgroundThreadConsumer
{
public:
    virtual ~BackgroundThreadConsumer() = default;
    virtual void process(TimestampedPayload<T> request) = 0;
};

/// Runs requests of one kind on a single worker thread, one after the other in the order they
/// were queued. At most maxQueueSize requests wait besides the one in process; an overflow gives
/// up the oldest. A consumer that throws ends the worker: the failure is logged and the waits
/// return from then on instead of waiting for ever. The public calls are made from other
/// threads than the worker (the GUI thread in the application).
template <class T> class BackgroundThreadQueue
{
public:
    struct Task
    {
        TimestampedPayload<T> payload;
        std::shared_ptr<std::promise<void>> promise;
    };

    explicit BackgroundThreadQueue(BackgroundThreadConsumer<T> *consumer, int maxQueueSize = 10000)
        : m_consumer(consumer)
        , m_maxQueueSize(maxQueueSize)
    {
    }
    ~BackgroundThreadQueue()
    {
        stop();
        // Remaining tasks go with their promises unfulfilled (their futures report a broken
        // promise).
    }
    BackgroundThreadQueue(const BackgroundThreadQueue &) = delete;
    BackgroundThreadQueue &operator=(const BackgroundThreadQueue &) = delete;

    /// Starts the worker unless it runs (or there is no consumer). The consumers of this
    /// application rasterise on the CPU, so the worker is never given an OpenGL context of its
    /// own; the flag is accepted for callers that ask for one.
    void start(bool withContext = false)
    {
        static_cast<void>(withContext);
        if (!m_consumer || m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopRequested = false;
            m_failed = false;
            m_processing = false;
        }
        m_thread = std::thread([this] { run(); });
    }

    /// Lets the task in process finish and joins the worker; waiting tasks stay unprocessed.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopRequested = true;
        }
        m_wakeUp.notify_one();
        m_settled.notify_all();
        QVX_LOG_TRACE("", "BackgroundThreadQueue waiting for processing thread to finish.");
        m_thread.join();
    }

    /// Queues a request; after stop() requests are discarded.
    void push(TimestampedPayload<T> request)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopRequested)
                return;
            while (waitingLocked() > std::size_t(m_maxQueueSize - 1) && waitingLocked() > 0)
                dropOldestWaitingLocked();
            m_tasks.push_back({std::move(request), std::make_shared<std::promise<void>>()});
        }
        m_wakeUp.notify_one();
    }

    /// Drops every waiting task (their promises fulfilled) and hands their payloads back, oldest
    /// first; the task in process stays.
    std::deque<TimestampedPayload<T>> clearPending()
    {
        std::deque<TimestampedPayload<T>> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        while (waitingLocked() > 0)
            dropped.push_back(dropOldestWaitingLocked());
        m_settled.notify_all();
        return dropped;
    }

    bool isProcessing() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_processing && !m_failed;
    }
    /// True once a consumer has thrown; the worker has ended.
    bool hasFailed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }
    /// Number of tasks waiting or in process.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }

    /// Returns once no task is in process (waiting tasks may remain).
    void waitUntilIdle() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_settled.wait(lock, [this] { return !m_processing || m_failed; });
    }
    /// Returns once no task waits and none is in process; also when the worker has failed or
    /// is not running, since nothing would empty the queue then.
    void waitUntilEmpty()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_settled.wait(lock, [this] {
            return m_tasks.empty() || m_failed || !m_thread.joinable() || m_stopRequested;
        });
    }

private:
    std::size_t waitingLocked() const { return m_tasks.size() - (m_processing ? 1 : 0); }

    TimestampedPayload<T> dropOldestWaitingLocked()
    {
        auto it = m_tasks.begin() + (m_processing ? 1 : 0);
        TimestampedPayload<T> payload = it->payload;
        it->promise->set_value();
        m_tasks.erase(it);
        return payload;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        try {
            for (;;) {
                m_wakeUp.wait(lock, [this] { return !m_tasks.empty() || m_stopRequested; });
                if (m_stopRequested)
                    break;
                TimestampedPayload<T> payload = m_tasks.front().payload;
                std::shared_ptr<std::promise<void>> promise = m_tasks.front().promise;
                m_processing = true;
                lock.unlock();
                m_consumer->process(std::move(payload));
                promise->set_value();
                lock.lock();
                m_processing = false;
                m_tasks.pop_front();
                m_settled.notify_all();
            }
        } catch (const std::exception &e) {
            fail(lock, e.what());
        } catch (...) {
            fail(lock, nullptr);
        }
    }

    void fail(std::unique_lock<std::mutex> &lock, const char *what)
    {
        if (lock.owns_lock())
            lock.unlock();
        // Logged before the waits learn of the failure: a caller whose wait returned finds the
        // message already there.
        if (what)
            QVX_LOG_ERROR(
                "BackgroundThreadQueue",
                "An unexpected exception occurred while running the processing thread: {}", what);
        else
            QVX_LOG_ERROR("BackgroundThreadQueue",
                          "An unexpected exception occurred while running the processing thread.");
        lock.lock();
        m_failed = true;
        m_settled.notify_all();
        lock.unlock();
    }

    std::deque<Task> m_tasks;
    bool m_processing = false;
    BackgroundThreadConsumer<T> *m_consumer;
    int m_maxQueueSize;
    std::thread m_thread;
    std::condition_variable m_wakeUp;
    /// Told when a task ends or leaves the queue, the worker fails or a stop is requested.
    mutable std::condition_variable m_settled;
    bool m_stopRequested = false;
    bool m_failed = false;
    mutable std::mutex m_mutex;
};

}  // namespace Quarvex
