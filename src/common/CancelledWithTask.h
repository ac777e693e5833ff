#pragma once

#include <Quarvex/Core/Progress.h>

namespace Quarvex {

/// A progress that shows nothing and whose tasks count as cancelled once `cancel` is: work on
/// a worker, which cannot use the caller's progress window, still ends at its Cancel (a
/// transfer looks at its task between chunks). `cancel` must outlive this progress.
class CancelledWithTask final : public Progress
{
public:
    explicit CancelledWithTask(const Progress::Task &cancel)
        : m_cancel(cancel)
    {
    }
    ~CancelledWithTask() override { detachAllTasks(); }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_cancel.wasCanceled(); }

private:
    const Progress::Task &m_cancel;
};

}  // namespace Quarvex
