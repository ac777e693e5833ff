#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace Quarvex::GUI::Detail {

namespace {

/// A hint to the core that this thread is busy-waiting.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

/// How long a worker keeps looking for the next job before it sleeps, and how long the caller
/// looks for the last chunks to finish before it sleeps. A frame reslices several planes one
/// after the other: a worker still awake when the next one starts joins it at once, where a
/// sleeping one takes a wake-up through the kernel, a sizeable share of a 1 ms plane.
constexpr auto kSpin = std::chrono::microseconds(100);

/// Calls `done` until it is true or kSpin has passed; true when it became true.
template <class Done> bool spinUntil(const Done &done)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return true;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return done();
    }
}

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
            m_generation.fetch_add(1);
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
        int sleeping = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_job = job;
            m_generation.fetch_add(1);
            sleeping = m_sleeping;
        }
        // Workers still spinning see the new generation by themselves; wake only as many
        // sleeping ones as the job can use, the others would just contend for the lock.
        for (int i = 0; i < std::min(sleeping, job->maxHelpers); ++i)
            m_wake.notify_one();
        work(*job);
        // The chunks still running elsewhere end within about one chunk's time.
        if (!spinUntil([&] { return job->remaining.load() == 0; })) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] { return job->remaining.load() == 0; });
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_job == job)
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
            const bool early = spinUntil([&] { return m_generation.load() != seen; });
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!early) {
                    ++m_sleeping;
                    m_wake.wait(lock, [&] { return m_stop || m_generation.load() != seen; });
                    --m_sleeping;
                }
                if (m_stop)
                    return;
                seen = m_generation.load();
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
    std::shared_ptr<Job> m_job;                  // guarded by m_mutex
    std::atomic<unsigned long> m_generation{0};  // written under m_mutex
    int m_sleeping = 0;                          // guarded by m_mutex
    bool m_stop = false;                         // guarded by m_mutex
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

int usableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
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

void parallelTasks(int tasks, int threads, const std::function<void(int)> &fn)
{
    if (tasks <= 0)
        return;
    threads = std::min({threads, tasks, poolThreads()});
    const std::function<void(int, int)> range = [&fn](int begin, int end) {
        for (int i = begin; i < end; ++i)
            fn(i);
    };
    if (threads <= 1) {
        range(0, tasks);
        return;
    }
    // Fewer tasks than four per thread: one task per chunk.
    pool().run(tasks, threads, range);
}

}  // namespace Quarvex::GUI::Detail
