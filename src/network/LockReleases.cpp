/*
 * Runs posted release callbacks one at a time on a worker thread that is started on demand. post()
 * appends a job and starts a worker when none runs, and run() works on the front job and pops it
 * once it has ended. Waiting callers sleep on the same condition variable as the worker, so each
 * change wakes them all and every one tests its own predicate. One mutex guards the queue, the
 * flags, the waiter count and the thread handle; callbacks and joins happen outside it.
 */
#include "network/LockReleases.h"

#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Core/Url.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace Quarvex::Network {

LockReleases::LockReleases() = default;

LockReleases::~LockReleases()
{
    finish();
}

LockReleases &LockReleases::process()
{
    static LockReleases releases;
    return releases;
}

void LockReleases::post(std::string key, Release release)
{
    // Declared outside the locked block so that the join below happens after the mutex is free
    // again.
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(
            {std::move(key), std::move(release),
             std::make_shared<Progress::Task>(nullptr, 0, std::string("Releasing a lock"))});
        if (!m_workerRunning) {
            // A worker that ended (finish(), or one started while finish() ran) is joined
            // outside the lock; it touches nothing of this object any more.
            finished = std::move(m_worker);
            // Set under the lock before the thread starts, so a second post() cannot start another
            // worker beside it. The old handle had to be moved out first, because assigning to a
            // joinable std::thread terminates the program.
            m_workerRunning = true;
            m_worker = std::thread([this] { run(); });
        }
    }
    m_changed.notify_all();
    if (finished.joinable())
        finished.join();
}

void LockReleases::run()
{
    Threading::setCurrentThreadName("LockReleases");
    // Declared before the lock: on leaving, the mutex is unlocked first and the transfer handle
    // goes afterwards.
    const TransferHandleScope transfers;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        // A stop request alone does not end the loop. Queued jobs are still taken one by one,
        // cancelled ones being popped without a call.
        if (m_queue.empty())
            break;
        // The job stays at the front while it runs: it is still pending, and finish() cancels
        // its task there. Only this thread removes jobs.
        Release release = std::move(m_queue.front().release);
        const std::shared_ptr<Progress::Task> task = m_queue.front().task;
        lock.unlock();
        if (!task->wasCanceled()) {
            try {
                static_cast<void>(release(*task));
            } catch (const std::exception &error) {
                QVX_LOG_WARN("", "Releasing a dataset lock failed: {}", error.what());
            }
        }
        // What the release holds (an authorization provider) goes here, not under the lock.
        release = nullptr;
        lock.lock();
        m_queue.pop_front();
        m_changed.notify_all();
    }
    m_workerRunning = false;
}

void LockReleases::waitFor(const std::string &key)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto none = [&] {
        return std::none_of(m_queue.begin(), m_queue.end(),
                            [&key](const Job &job) { return job.key == key; });
    };
    if (none())
        return;
    // Counted and announced for waitForWaiter(); a caller that finds no such key has already
    // returned uncounted.
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, none);
    --m_waiting;
}

void LockReleases::waitForAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_queue.empty(); });
    --m_waiting;
}

// With three jobs queued and the first one stuck, the wait runs out after `bound`, all three tasks
// are cancelled, the first transfer aborts, the worker skips the other two and the result is
// false. With nothing queued it returns true without waiting out the bound.
bool LockReleases::finish(std::chrono::milliseconds bound)
{
    std::thread worker;
    bool drained = true;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        drained = m_changed.wait_for(lock, bound, [this] { return m_queue.empty(); });
        if (!drained) {
            QVX_LOG_WARN("",
                         "{} dataset lock release(s) did not reach the server in time; the "
                         "server lets those locks lapse",
                         m_queue.size());
            // The running one included: it is at the front until it ends.
            for (Job &job : m_queue)
                job.task->setWasCanceled();
        }
        worker = std::move(m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable())
        worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared only after the join. If it stayed set, a later worker would end as soon as its queue
    // ran empty.
    m_stopping = false;
    return drained;
}

std::size_t LockReleases::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

bool LockReleases::waitForWaiter(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [this] { return m_waiting > 0; });
}

std::string lockKey(const Filesystem::Url &projectUrl, const std::string &datasetId)
{
    // The newline keeps the two parts apart. The URL text is used as it stands, so post() and
    // waitFor() match only when given the same spelling.
    return projectUrl.string() + "\n" + datasetId;
}

}  // namespace Quarvex::Network
