#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace Quarvex::ParallelBlocks {

/// The number of threads a parallel pass uses when its caller asks for 0: one per core.
int defaultThreads();

/// Blocks to cut `items` into for `threads` threads (0: defaultThreads()), keeping at least
/// `minimumPerBlock` items in a block; at least 1.
int blockCount(std::size_t items, int threads, std::size_t minimumPerBlock);

/// First item of block `block` when `items` are cut into `blocks` contiguous blocks; block
/// `blocks` gives `items`.
inline std::size_t blockBegin(std::size_t items, int blocks, int block)
{
    return items / std::size_t(blocks) * std::size_t(block)
           + std::min<std::size_t>(items % std::size_t(blocks), std::size_t(block));
}

/// Runs work(block) for every block 0 .. blocks - 1, each on its own thread (block 0 on the
/// calling thread), and returns when all have returned. The first exception thrown by a block
/// is rethrown after every thread has joined. Plain std::threads, so that the thread count is
/// the caller's and a thread sanitizer sees every start and join.
void run(int blocks, const std::function<void(int block)> &work);

/// Tasks to cut `items` into for `threads` threads (0: defaultThreads()): a few per thread, so
/// that a thread the machine's other work holds up delays the end by one small task only;
/// 1 for a single thread. At least `minimumPerTask` items in a task; at least 1.
int taskCount(std::size_t items, int threads, std::size_t minimumPerTask);

/// Runs work(task) for every task 0 .. tasks - 1 on up to `threads` threads (0:
/// defaultThreads()), the calling thread one of them; each thread takes the next task that no
/// other has taken. Exceptions as run().
void runTasks(int tasks, int threads, const std::function<void(int task)> &work);

}  // namespace Quarvex::ParallelBlocks
