#pragma once

#include <Quarvex/Core/Progress.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// Releases of dataset edit locks, sent from a worker of their own one after another in the
/// order they were posted: whoever lets a dataset go (closing it, switching to another) does not
/// wait for the server. Taking a lock waits for the releases of the same dataset still on their
/// way (lockDataset() waits on the process's queue), so a dataset closed and opened again at once
/// is released on the server before it is locked anew, and the new lock is not refused as held.
/// A release that fails is logged by the release itself (unlockDataset()). finish() ends the
/// worker when the program exits: it waits a bounded time for the releases still queued, then
/// aborts the rest, which the server lets lapse. Any thread.
class LockReleases
{
public:
    /// One release, sent with its task (cancelling it aborts the transfer); true when the server
    /// released the lock.
    using Release = std::function<bool(Progress::Task &task)>;

    LockReleases();
    /// finish() with the default bound.
    ~LockReleases();
    LockReleases(const LockReleases &) = delete;
    LockReleases &operator=(const LockReleases &) = delete;

    /// The queue of the process's dataset locks.
    static LockReleases &process();
    /// How long finish() waits by default for releases still on their way.
    static constexpr std::chrono::milliseconds kDefaultBound{5000};

    /// Queues the release of the lock that `key` names (lockKey()); returns at once. The release
    /// runs on the worker, which holds a transfer handle; it must not refer to anything of the
    /// poster's thread.
    void post(std::string key, Release release);
    /// Returns once no release of `key` is queued or running.
    void waitFor(const std::string &key);
    /// Returns once no release is queued or running.
    void waitForAll();
    /// Waits up to `bound` for every release posted, then aborts the ones still queued or
    /// running, and ends the worker. True when every release ended within the bound. A later
    /// post starts a new worker.
    bool finish(std::chrono::milliseconds bound = kDefaultBound);

    /// Releases queued or running.
    std::size_t pending() const;
    /// Returns once a caller is blocked in waitFor() or waitForAll() (true), or after `bound`
    /// (false).
    bool waitForWaiter(std::chrono::milliseconds bound) const;

private:
    struct Job
    {
        std::string key;
        Release release;
        std::shared_ptr<Progress::Task> task;
    };

    void run();

    mutable std::mutex m_mutex;
    /// The queue, the stop request or the number of waiting callers changed.
    mutable std::condition_variable m_changed;
    /// The queued releases, the one running (whose release the worker holds) at the front.
    std::deque<Job> m_queue;
    bool m_stopping = false;
    bool m_workerRunning = false;
    int m_waiting = 0;
    std::thread m_worker;
};

/// The key of a dataset's lock in LockReleases: the same for every token of that dataset.
std::string lockKey(const Filesystem::Url &projectUrl, const std::string &datasetId);

}  // namespace Quarvex::Network
