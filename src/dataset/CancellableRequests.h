#pragma once

#include <functional>
#include <string>

namespace Quarvex {

class Progress;
class ProjectStorage;

/// ProjectStorage::runRequests() under a task of `progress` named `title`, whose cancel (the
/// Cancel of the caller's progress window) reaches the requests also where they run on a worker
/// without a progress: the tasks they add to the progress they are given count as cancelled
/// then, which ends a transfer. The caller's progress is told of a cancel after the requests
/// ended (as a task's update). True when the task was cancelled. Without a progress, the same
/// as runRequests(). The storage's thread.
bool runCancellableRequests(ProjectStorage &storage, Progress *progress, const std::string &title,
                            const std::function<void(Progress *progress)> &requests);

}  // namespace Quarvex
