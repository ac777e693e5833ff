#pragma once

#include <functional>

namespace Quarvex::GUI::Detail {

/// Runs fn(begin, end) over `rows` rows split into chunks, on up to `threads` threads (the
/// caller's included) of a small process-wide pool. Returns when every chunk is done.
void parallelRows(int rows, int threads, const std::function<void(int, int)> &fn);

/// Runs fn(i) for every i below `tasks`, each task on its own, on up to `threads` threads (the
/// caller's included) of the same pool. Returns when every task is done.
void parallelTasks(int tasks, int threads, const std::function<void(int)> &fn);

/// Threads the pool can use, the caller's included.
int poolThreads();

/// The cores this process may run on (its CPU affinity), at least one.
int usableCores();

}  // namespace Quarvex::GUI::Detail
