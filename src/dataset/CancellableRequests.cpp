#include "dataset/CancellableRequests.h"

#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Progress.h>

#include <memory>
#include <optional>

namespace Quarvex {

namespace {

/// The progress of requests sent from a worker: it shows nothing, and its tasks count as
/// cancelled once the caller's task (on the caller's thread, alive while they run) is.
class CancelledWith final : public Progress
{
public:
    explicit CancelledWith(const Progress::Task &caller)
        : m_caller(caller)
    {
    }
    ~CancelledWith() override { detachAllTasks(); }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_caller.wasCanceled(); }

private:
    const Progress::Task &m_caller;
};

}  // namespace

bool runCancellableRequests(ProjectStorage &storage, Progress *progress, const std::string &title,
                            const std::function<void(Progress *progress)> &requests)
{
    const std::unique_ptr<Progress::Task> task
        = progress ? progress->addBusyIndicator(title) : nullptr;
    storage.runRequests(progress, [&](Progress *requestProgress) {
        std::optional<CancelledWith> followed;
        if (!requestProgress && task)
            requestProgress = &followed.emplace(*task);
        requests(requestProgress);
    });
    if (!task || !task->wasCanceled())
        return false;
    task->update();
    return true;
}

}  // namespace Quarvex
