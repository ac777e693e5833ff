#pragma once

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Signal.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quarvex {

class SubProgress;
class NestedProgress;

/// Receiver of task progress; every platform operation accepts a null Progress*. Hooks run on
/// the thread that changes the task.
class Progress
{
public:
    /// One unit of work; removes itself from its progress when destroyed. Cancellation is
    /// cooperative: the worker polls wasCanceled().
    class Task
    {
    public:
        /// `progress` may be null: a detached task that is only cancelled by setWasCanceled().
        Task(Progress *progress, int steps, std::string title);
        ~Task();
        Task(const Task &) = delete;
        Task &operator=(const Task &) = delete;

        void setSteps(int current, int total);
        void setCurrentStep(int current);
        void incrementStep(int n = 1);
        void setDescription(std::string description);
        /// Read on the thread that sets it, or after requestThreadSafety() under the caller's rule.
        const std::string &description() const { return m_description; }
        const std::string &title() const { return m_title; }
        int currentStep() const { return m_current.load(); }
        /// 0 means a busy indicator without steps.
        int totalSteps() const { return m_total.load(); }
        /// current / total in 0..1; 0 for a busy indicator.
        double fraction() const;
        /// True when this task or the progress it reports to was cancelled.
        bool wasCanceled() const;
        void setWasCanceled(bool canceled = true);
        /// Declares that the task is changed from another thread than the progress's own.
        void requestThreadSafety();
        bool isThreadSafe() const { return m_threadSafe.load(); }
        /// Notifies the progress without a change (lets it react to a cancel request).
        void update();

    private:
        friend class Progress;
        friend class SubProgress;
        friend class NestedProgress;
        void notifyUpdated();

        std::atomic<Progress *> m_progress;
        const std::string m_title;
        std::string m_description;
        std::atomic<int> m_current{0};
        std::atomic<int> m_total{0};
        std::atomic<bool> m_canceled{false};
        std::atomic<bool> m_threadSafe{false};
    };

    Progress();
    /// Detaches tasks that are still alive; they then behave like tasks without progress.
    virtual ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    std::unique_ptr<Task> addTask(int steps, std::string title);
    /// A task with no steps that lasts while the returned object lives.
    std::unique_ptr<Task> addBusyIndicator(std::string title);
    /// Sets the cancel flag of every current task.
    void setWasCanceled(bool canceled);
    /// The current tasks in the order they were added.
    std::vector<const Task *> tasks() const;

protected:
    virtual void onTaskAdded(Task *task);
    virtual void onTaskUpdated(Task *task);
    /// Whether the task may be changed from another thread; the base agrees.
    virtual bool onTaskRequestsThreadSafety(Task *task);
    virtual void onTaskRemoved(Task *task);
    /// A cancel that comes from outside the task itself (a parent task); none by default.
    virtual bool isTaskCanceledExternally(const Task *task) const;
    /// Lets live tasks go on without this progress; subclasses call it first in their destructor.
    void detachAllTasks();

private:
    void attach(Task *task);
    void detach(Task *task);

    // Recursive: hooks that run while setWasCanceled() walks the tasks may call tasks().
    mutable std::recursive_mutex m_mutex;
    std::vector<Task *> m_tasks;
};

/// Maps the fraction of its tasks onto the steps [from, to] × parentSteps of a parent task;
/// a cancel of the parent task reaches its tasks and theirs reaches the parent.
class SubProgress final : public Progress
{
public:
    SubProgress(Progress::Task &parent, double from, double to, int parentSteps);
    ~SubProgress() override;

protected:
    void onTaskAdded(Task *task) override;
    void onTaskUpdated(Task *task) override;
    bool onTaskRequestsThreadSafety(Task *task) override;
    bool isTaskCanceledExternally(const Task *task) const override;

private:
    void mirror(const Task &task);

    Progress::Task &m_parent;
    double m_from;
    double m_to;
    int m_parentSteps;
};

/// Mirrors each of its tasks into a task of a parent progress (may be null) and reports every
/// change through signalTaskChanged (null when a task ends); a cancel of the mirror flows back.
class NestedProgress final : public Progress
{
public:
    /// Accepted for the callers' sake; no mode changes the mirroring.
    enum class TaskMode {
        None = 0,
    };

    explicit NestedProgress(Progress *parent, Flags<TaskMode> modes = {});
    ~NestedProgress() override;

    /// Emitted on the thread that changed the task.
    SignalImpl<const Progress::Task *> signalTaskChanged;

protected:
    void onTaskAdded(Task *task) override;
    void onTaskUpdated(Task *task) override;
    bool onTaskRequestsThreadSafety(Task *task) override;
    void onTaskRemoved(Task *task) override;
    bool isTaskCanceledExternally(const Task *task) const override;

private:
    Progress *m_parent;
    mutable std::mutex m_mutex;
    std::map<const Task *, std::unique_ptr<Task>> m_mirrors;
};

}  // namespace Quarvex
