#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarvex::GUI::Detail {

namespace {

struct Job
{
    const std::function<void(int, int)> *fn = nullptr;
    int rows = 0;
    int chunkRows = 1;
    int chunks = 0;
    int maxHelpers = 0;
    std::atomic<int> next{0};
    std::atomic<int> helpers{0};
    std::atomic<int> remaining{0};
};

class Pool
{
public:
    Pool()
    {
        const int n = std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 7);
        for (int i = 0; i < n; ++i)
            m_workers.emplace_back([this] { loop(); });
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto &t : m_workers)
            t.join();
    }

    int threads() const { return int(m_workers.size()) + 1; }

    void run(int rows, int threads, const std::function<void(int, int)> &fn)
    {
        std::lock_guard<std::mutex> serial(m_runMutex);
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->rows = rows;
        job->chunkRows = std::max(1, rows / (threads * 4));
        job->chunks = (rows + job->chunkRows - 1) / job->chunkRows;
        job->maxHelpers = threads - 1;
        job->remaining = job->chunks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = job;
            ++m_generation;
        }
        // Wake only the helpers the job can use: the others would just contend for the lock.
        for (int i = 0; i < job->maxHelpers; ++i)
            m_wake.notify_one();
        work(*job);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return job->remaining.load() == 0; });
        m_job.reset();
    }

private:
    void work(Job &job)
    {
        for (;;) {
            const int c = job.next.fetch_add(1);
            if (c >= job.chunks)
                return;
            const int begin = c * job.chunkRows;
            (*job.fn)(begin, std::min(job.rows, begin + job.chunkRows));
            if (job.remaining.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done.notify_all();
            }
        }
    }

    void loop()
    {
        unsigned long seen = 0;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop)
                    return;
                seen = m_generation;
                job = m_job;
            }
            if (job && job->helpers.fetch_add(1) < job->maxHelpers)
                work(*job);
        }
    }

    std::mutex m_runMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers;
    std::shared_ptr<Job> m_job;
    unsigned long m_generation = 0;
    bool m_stop = false;
};

Pool &pool()
{
    static Pool p;
    return p;
}

}  // namespace

int poolThreads()
{
    return pool().threads();
}

void parallelRows(int rows, int threads, const std::function<void(int, int)> &fn)
{
    if (rows <= 0)
        return;
    threads = std::min(threads, poolThreads());
    if (threads <= 1 || rows < 8) {
        fn(0, rows);
        return;
    }
    pool().run(rows, threads, fn);
}

}  // namespace Quarvex::GUI::Detail
