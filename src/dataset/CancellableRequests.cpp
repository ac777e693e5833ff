/*
 * Runs storage requests under a busy task and makes its cancel reach them, with or without a
 * progress of their own.
 */
#include "dataset/CancellableRequests.h"

#include "common/CancelledWithTask.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Progress.h>

#include <memory>
#include <optional>

namespace Quarvex {

bool runCancellableRequests(ProjectStorage &storage, Progress *progress, const std::string &title,
                            const std::function<void(Progress *progress)> &requests)
{
    const std::unique_ptr<Progress::Task> task
        = progress ? progress->addBusyIndicator(title) : nullptr;
    storage.runRequests(progress, [&](Progress *requestProgress) {
        // Declared outside the condition so that it lives until the requests return; they hold a
        // pointer to it.
        std::optional<CancelledWithTask> followed;
        if (!requestProgress && task)
            requestProgress = &followed.emplace(*task);
        requests(requestProgress);
    });
    if (!task || !task->wasCanceled())
        return false;
    // Reached only after runRequests() has returned.
    task->update();
    return true;
}

}  // namespace Quarvex
