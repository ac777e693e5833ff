#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarvex::IO::Detail {

/// Runs fn(worker, i) for i in [0, count) on up to hardware_concurrency threads (the caller is
/// one of them); returns when all are done. An exception of fn is rethrown on the caller.
template <class F> void parallelFor(size_t count, F &&fn)
{
    const size_t threads
        = std::min<size_t>(count, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i)
            fn(size_t(0), i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&](size_t worker) {
        try {
            for (size_t i = next++; i < count; i = next++)
                fn(worker, i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error)
                error = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (auto &thread : pool)
        thread.join();
    if (error)
        std::rethrow_exception(error);
}

/// Number of workers parallelFor() may use for `count` items.
inline size_t workerCount(size_t count)
{
    return std::max<size_t>(
        1,
        std::min<size_t>(count, std::max(1u, std::min(8u, std::thread::hardware_concurrency()))));
}

}  // namespace Quarvex::IO::Detail
