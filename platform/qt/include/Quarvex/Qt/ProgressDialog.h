#pragma once

#include <Quarvex/Core/Progress.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <map>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Quarvex {

/// A dialog that is a Progress: it shows the newest task's title, steps and description (a busy
/// bar for a task without steps), and Cancel cancels every task. Lives on the GUI thread; tasks
/// may be changed from other threads once they requested thread safety, and their changes are
/// then queued to the GUI thread in the order they happened. The dialog never runs the event
/// loop itself unless showWhileGuiThreadWorks() was called.
class ProgressDialog : public QDialog, public Progress
{
    Q_OBJECT

public:
    /// What the dialog knows of one task, copied on the thread that changed it.
    struct TaskState
    {
        QString title;
        QString description;
        int current = 0;
        int total = 0;
    };

    explicit ProgressDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~ProgressDialog() override;

    void hideCancelButton();
    /// For work that must run on the GUI thread behind the dialog (it changes what only that
    /// thread may touch): shows the dialog at once, modal to the application, and lets the event
    /// loop run at most every 50 ms of the work's updates, so that the dialog is drawn and Cancel
    /// can be pressed. Every caller names why its work cannot run on a worker. With
    /// `showAfterMs` above 0 the dialog stays hidden, and the event loop does not run, until an
    /// update of the work comes that long after this call: work that ends sooner flashes no
    /// window and is not interrupted.
    void showWhileGuiThreadWorks(int showAfterMs = 0);
    /// The state on screen (of the newest task); empty title when no task is open.
    TaskState shownState() const { return m_shown; }

    /// Escape or the window system's close button cancels the tasks and leaves the dialog on
    /// screen; the owner takes it away with close() or hide() once its work has ended.
    void reject() override;

Q_SIGNALS:
    /// On the GUI thread, once per change of a task, in the order of the changes of that task.
    void taskStateChanged(const QString &title, const QString &description, int current, int total);

protected:
    void closeEvent(QCloseEvent *event) override;
    void onTaskAdded(Task *task) override;
    void onTaskUpdated(Task *task) override;
    bool onTaskRequestsThreadSafety(Task *task) override;
    void onTaskRemoved(Task *task) override;

private:
    void post(Task *task, bool removed);
    void showForGuiThreadWork();
    void apply(quint64 serial, const TaskState &state, bool removed);
    void refresh();

    QLabel *m_title;
    QLabel *m_description;
    QProgressBar *m_bar;
    QPushButton *m_cancel;

    std::mutex m_serialMutex;
    std::map<const Task *, quint64> m_serials;
    quint64 m_nextSerial = 1;

    // GUI thread only.
    std::map<quint64, TaskState> m_states;
    TaskState m_shown;
    QElapsedTimer m_sinceEvents;
    bool m_runsEventsForGuiThreadWork = false;
    /// Set while a deferred showWhileGuiThreadWorks() waits for its moment.
    bool m_showPending = false;
    int m_showAfterMs = 0;
    QElapsedTimer m_sinceWorkStarted;
};

}  // namespace Quarvex
