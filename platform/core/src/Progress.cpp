/*
 * Tracks progress as tasks that push their state to an owning Progress through virtual hooks,
 * while cancellation is also looked up in the other direction. A Task attaches in its constructor
 * and detaches in its destructor; its setters store the new state and then call onTaskUpdated.
 * SubProgress squeezes its tasks into a range of one parent task, and NestedProgress keeps a twin
 * of each task in another Progress. The task list and the twin map are guarded by m_mutex, and a
 * Progress that goes first clears the back pointers of its tasks.
 */
#include <Quarvex/Core/Progress.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

// --- Progress::Task ---

Progress::Task::Task(Progress *progress, int steps, std::string title)
    : m_progress(progress)
    , m_title(std::move(title))
    , m_total(std::max(steps, 0))
{
    // Attached last, so that onTaskAdded already sees the title and the total.
    if (progress)
        progress->attach(this);
}

Progress::Task::~Task()
{
    // Null once the Progress has detached its tasks, so a task may outlive it.
    if (Progress *progress = m_progress.load())
        progress->detach(this);
}

void Progress::Task::setSteps(int current, int total)
{
    m_total = std::max(total, 0);
    m_current = current;
    notifyUpdated();
}

void Progress::Task::setCurrentStep(int current)
{
    m_current = current;
    notifyUpdated();
}

void Progress::Task::incrementStep(int n)
{
    m_current += n;
    notifyUpdated();
}

void Progress::Task::setDescription(std::string description)
{
    m_description = std::move(description);
    notifyUpdated();
}

double Progress::Task::fraction() const
{
    const int total = m_total.load();
    if (total <= 0)
        return 0.0;
    // The current step is stored unclamped, so the limit is applied here: step 12 of 10 gives 1.0,
    // step -1 gives 0.0.
    return std::clamp(static_cast<double>(m_current.load()) / total, 0.0, 1.0);
}

bool Progress::Task::wasCanceled() const
{
    if (m_canceled.load())
        return true;
    // The own flag did not settle it; the hook may ask a parent task, which repeats this check one
    // level up.
    Progress *progress = m_progress.load();
    return progress && progress->isTaskCanceledExternally(this);
}

void Progress::Task::setWasCanceled(bool canceled)
{
    // Only a change notifies: hooks that cancel every task from onTaskUpdated must not recurse.
    if (m_canceled.exchange(canceled) != canceled)
        notifyUpdated();
}

void Progress::Task::requestThreadSafety()
{
    Progress *progress = m_progress.load();
    m_threadSafe = progress ? progress->onTaskRequestsThreadSafety(this) : true;
}

void Progress::Task::update()
{
    notifyUpdated();
}

void Progress::Task::notifyUpdated()
{
    if (Progress *progress = m_progress.load())
        progress->onTaskUpdated(this);
}

// --- Progress ---

Progress::Progress() = default;

Progress::~Progress()
{
    detachAllTasks();
}

std::unique_ptr<Progress::Task> Progress::addTask(int steps, std::string title)
{
    return std::make_unique<Task>(this, steps, std::move(title));
}

std::unique_ptr<Progress::Task> Progress::addBusyIndicator(std::string title)
{
    // A total of 0 keeps fraction() at 0.0 whatever the current step is.
    return std::make_unique<Task>(this, 0, std::move(title));
}

void Progress::setWasCanceled(bool canceled)
{
    // Held across the calls so that no task is destroyed while it is being cancelled.
    std::lock_guard lock(m_mutex);
    // Iterates over a copy, because the hooks run by each call may change m_tasks.
    const std::vector<Task *> current = m_tasks;
    for (Task *task : current)
        task->setWasCanceled(canceled);
}

std::vector<const Progress::Task *> Progress::tasks() const
{
    std::lock_guard lock(m_mutex);
    return {m_tasks.begin(), m_tasks.end()};
}

void Progress::onTaskAdded(Task *) {}

void Progress::onTaskUpdated(Task *) {}

bool Progress::onTaskRequestsThreadSafety(Task *)
{
    return true;
}

void Progress::onTaskRemoved(Task *) {}

bool Progress::isTaskCanceledExternally(const Task *) const
{
    return false;
}

void Progress::detachAllTasks()
{
    std::lock_guard lock(m_mutex);
    for (Task *task : m_tasks)
        task->m_progress = nullptr;
    m_tasks.clear();
}

void Progress::attach(Task *task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(task);
    }
    // Called after the lock is released, as the hook may call into other Progress objects.
    onTaskAdded(task);
}

void Progress::detach(Task *task)
{
    // The hook runs while the task is still listed, so tasks() called from it still includes the
    // task.
    onTaskRemoved(task);
    std::lock_guard lock(m_mutex);
    m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
}

// --- SubProgress ---

SubProgress::SubProgress(Progress::Task &parent, double from, double to, int parentSteps)
    : m_parent(parent)
    , m_from(from)
    , m_to(to)
    , m_parentSteps(std::max(parentSteps, 0))
{
}

SubProgress::~SubProgress()
{
    // Done here and not left to the base destructor: by then the overrides are gone, and a task
    // updating meanwhile would reach a half-destroyed object.
    detachAllTasks();
}

void SubProgress::onTaskAdded(Task *task)
{
    mirror(*task);
}

void SubProgress::onTaskUpdated(Task *task)
{
    // Only a set flag travels up; clearing it on the subtask leaves the parent cancelled.
    if (task->m_canceled.load())
        m_parent.setWasCanceled(true);
    mirror(*task);
}

bool SubProgress::onTaskRequestsThreadSafety(Task *)
{
    m_parent.requestThreadSafety();
    return m_parent.isThreadSafe();
}

bool SubProgress::isTaskCanceledExternally(const Task *) const
{
    return m_parent.wasCanceled();
}

void SubProgress::mirror(const Task &task)
{
    // With a range of 0.2 to 0.6 and 100 parent steps, a half-done task gives 0.4 and so step 40.
    const double position = m_from + (m_to - m_from) * task.fraction();
    m_parent.setSteps(static_cast<int>(std::lround(position * m_parentSteps)), m_parentSteps);
}

// --- NestedProgress ---

NestedProgress::NestedProgress(Progress *parent, Flags<TaskMode>)
    : m_parent(parent)
{
}

NestedProgress::~NestedProgress()
{
    detachAllTasks();
    // Declared outside the locked scope so that the twins are destroyed after unlocking; their
    // destructors call the parent's hooks.
    std::map<const Task *, std::unique_ptr<Task>> mirrors;
    {
        std::lock_guard lock(m_mutex);
        mirrors.swap(m_mirrors);
    }
}

void NestedProgress::onTaskAdded(Task *task)
{
    if (m_parent) {
        auto mirrorTask = m_parent->addTask(task->totalSteps(), task->title());
        std::lock_guard lock(m_mutex);
        m_mirrors[task] = std::move(mirrorTask);
    }
    signalTaskChanged(task);
}

void NestedProgress::onTaskUpdated(Task *task)
{
    Task *mirrorTask = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mirrors.find(task);
        if (it != m_mirrors.end())
            mirrorTask = it->second.get();
    }
    if (mirrorTask) {
        // Description and flag are written straight to the fields, so the parent gets a single
        // notification, from setSteps below.
        if (mirrorTask->description() != task->description())
            mirrorTask->m_description = task->description();
        if (task->m_canceled.load())
            mirrorTask->m_canceled = true;
        mirrorTask->setSteps(task->currentStep(), task->totalSteps());
    }
    signalTaskChanged(task);
}

bool NestedProgress::onTaskRequestsThreadSafety(Task *task)
{
    Task *mirrorTask = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mirrors.find(task);
        if (it != m_mirrors.end())
            mirrorTask = it->second.get();
    }
    if (!mirrorTask)
        return true;
    mirrorTask->requestThreadSafety();
    return mirrorTask->isThreadSafe();
}

void NestedProgress::onTaskRemoved(Task *task)
{
    std::unique_ptr<Task> mirrorTask;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_mirrors.find(task);
        if (it != m_mirrors.end()) {
            mirrorTask = std::move(it->second);
            m_mirrors.erase(it);
        }
    }
    // Destroyed outside the lock, since this runs the parent's onTaskRemoved.
    mirrorTask.reset();
    signalTaskChanged(nullptr);
}

bool NestedProgress::isTaskCanceledExternally(const Task *task) const
{
    // Held during the query too, so that onTaskRemoved cannot take the twin away meanwhile.
    std::lock_guard lock(m_mutex);
    auto it = m_mirrors.find(task);
    return it != m_mirrors.end() && it->second->wasCanceled();
}

}  // namespace Quarvex
