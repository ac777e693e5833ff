/*
 * Records each task's addition, updates and removal with its title and step counts, and can cancel
 * a task once it reaches a chosen step. The hooks and the queries share m_mutex, so they may run
 * on different threads.
 */
#include <Quarvex/Testing/RecordingProgress.h>

namespace Quarvex::Testing {

bool RecordingProgress::Record::operator==(const Record &other) const
{
    return event == other.event && title == other.title && step == other.step
           && total == other.total;
}

RecordingProgress::~RecordingProgress()
{
    detachAllTasks();
}

// Replaces any earlier cancel point and arms it again; each point fires once.
void RecordingProgress::cancelAt(std::string title, int step)
{
    std::lock_guard lock(m_mutex);
    m_cancelPoint = CancelPoint{std::move(title), step};
    m_cancelFired = false;
}

std::vector<RecordingProgress::Record> RecordingProgress::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

void RecordingProgress::clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

bool RecordingProgress::cancelFired() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelFired;
}

void RecordingProgress::onTaskAdded(Task *task)
{
    record(Event::Added, *task);
}

void RecordingProgress::onTaskUpdated(Task *task)
{
    record(Event::Updated, *task);
    bool cancel = false;
    {
        std::lock_guard lock(m_mutex);
        // Compares with >= because updates may skip steps: a point at step 3 fires on an update
        // from 2 to 5. The flag is set before the cancel, so the re-entered hook does not cancel
        // again.
        if (m_cancelPoint && !m_cancelFired && task->title() == m_cancelPoint->title
            && task->currentStep() >= m_cancelPoint->step) {
            m_cancelFired = true;
            cancel = true;
        }
    }
    // Outside the mutex: cancelling notifies again and so re-enters this hook.
    if (cancel)
        task->setWasCanceled(true);
}

void RecordingProgress::onTaskRemoved(Task *task)
{
    record(Event::Removed, *task);
}

void RecordingProgress::record(Event event, const Task &task)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(Record{event, task.title(), task.currentStep(), task.totalSteps()});
}

}  // namespace Quarvex::Testing
