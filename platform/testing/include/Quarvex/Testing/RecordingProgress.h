#pragma once

#include <Quarvex/Core/Progress.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Progress that records every task event and can cancel a task when it reaches a given step.
class RecordingProgress final : public Progress
{
public:
    enum class Event {
        Added,
        Updated,
        Removed,
    };

    struct Record
    {
        Event event;
        std::string title;
        int step;
        int total;

        bool operator==(const Record &other) const;
    };

    ~RecordingProgress() override;

    /// Cancels the task titled `title` once its current step is `step` or more.
    void cancelAt(std::string title, int step);
    std::vector<Record> records() const;
    void clear();
    /// True when the scripted cancel has been applied.
    bool cancelFired() const;

protected:
    void onTaskAdded(Task *task) override;
    void onTaskUpdated(Task *task) override;
    void onTaskRemoved(Task *task) override;

private:
    void record(Event event, const Task &task);

    struct CancelPoint
    {
        std::string title;
        int step;
    };

    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    std::optional<CancelPoint> m_cancelPoint;
    bool m_cancelFired = false;
};

}  // namespace Quarvex::Testing
