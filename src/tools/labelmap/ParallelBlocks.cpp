/*
 * Splits work over plain threads that live for one call. The counting functions choose how many
 * pieces are worthwhile, and the run functions carry them out, with the task variant built on the
 * block variant by letting each block draw task numbers from a shared counter.
 */
#include "tools/labelmap/ParallelBlocks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarvex::ParallelBlocks {

int defaultThreads()
{
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int blockCount(std::size_t items, int threads, std::size_t minimumPerBlock)
{
    const std::size_t wanted = std::size_t(threads > 0 ? threads : defaultThreads());
    // With 1000 items, at least 300 per block and 8 threads, 3 blocks are possible and 3 is
    // returned.
    const std::size_t possible
        = std::max<std::size_t>(1, items / std::max<std::size_t>(1, minimumPerBlock));
    return int(std::min(wanted, possible));
}

void run(int blocks, const std::function<void(int block)> &work)
{
    if (blocks <= 1) {
        work(0);
        return;
    }
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&](int block) {
        try {
            work(block);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(blocks - 1));
    try {
        for (int block = 1; block < blocks; ++block)
            threads.emplace_back(guarded, block);
    } catch (...) {
        // No thread could be started for the remaining blocks: run them here.
        for (int block = int(threads.size()) + 1; block < blocks; ++block)
            guarded(block);
    }
    // Guarded like the others: an exception leaving here before the joins would destroy joinable
    // threads and end the program.
    guarded(0);
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

int taskCount(std::size_t items, int threads, std::size_t minimumPerTask)
{
    const int wanted = threads > 0 ? threads : defaultThreads();
    return blockCount(items, wanted > 1 ? 4 * wanted : 1, minimumPerTask);
}

void runTasks(int tasks, int threads, const std::function<void(int task)> &work)
{
    const int wanted = threads > 0 ? threads : defaultThreads();
    std::atomic<int> next{0};
    run(std::min(wanted, tasks), [&](int) {
        // A throwing task ends its own thread's loop; the other threads go on taking the remaining
        // tasks.
        for (int task = next++; task < tasks; task = next++)
            work(task);
    });
}

}  // namespace Quarvex::ParallelBlocks
