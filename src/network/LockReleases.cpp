#include "network/LockReleases.h"

#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Core/Url.h>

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
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingKeys.insert(key);
        m_queue.push_back(
            {std::move(key), std::move(release),
             std::make_shared<Progress::Task>(nullptr, 0, std::string("Releasing a lock"))});
        if (!m_workerRunning) {
            // A worker that ended (finish(), or one started while finish() ran) is joined
            // outside the lock; it touches nothing of this object any more.
            finished = std::move(m_worker);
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
    const TransferHandleScope transfers;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = job.task;
        lock.unlock();
        if (!job.task->wasCanceled()) {
            try {
                static_cast<void>(job.release(*job.task));
            } catch (const std::exception &error) {
                QVX_LOG_WARN("", "Releasing a dataset lock failed: {}", error.what());
            }
        }
        // What the release holds (an authorization provider) goes here, not under the lock.
        job.release = nullptr;
        lock.lock();
        m_running.reset();
        m_pendingKeys.erase(m_pendingKeys.find(job.key));
        m_changed.notify_all();
    }
    m_workerRunning = false;
}

void LockReleases::waitFor(const std::string &key)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pendingKeys.count(key) == 0)
        return;
    ++m_waiting;
    m_changed.wait(lock, [&] { return m_pendingKeys.count(key) == 0; });
    --m_waiting;
}

void LockReleases::waitForAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.wait(lock, [this] { return m_pendingKeys.empty(); });
    --m_waiting;
}

bool LockReleases::finish(std::chrono::milliseconds bound)
{
    std::thread worker;
    bool drained = true;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        drained = m_changed.wait_for(lock, bound, [this] { return m_pendingKeys.empty(); });
        if (!drained) {
            QVX_LOG_WARN("",
                         "{} dataset lock release(s) did not reach the server in time; the "
                         "server lets those locks lapse",
                         m_pendingKeys.size());
            for (Job &job : m_queue)
                job.task->setWasCanceled();
            if (m_running)
                m_running->setWasCanceled();
        }
        worker = std::move(m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable())
        worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
    return drained;
}

std::size_t LockReleases::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingKeys.size();
}

int LockReleases::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

std::string lockKey(const Filesystem::Url &projectUrl, const std::string &datasetId)
{
    return projectUrl.string() + "\n" + datasetId;
}

}  // namespace Quarvex::Network
