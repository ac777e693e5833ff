#pragma once

#include <functional>

namespace Quarvex {

/// Runs `work` on a thread of its own (named `threadName`) and returns once it has ended. The
/// calling thread's event loop goes on meanwhile: windows repaint, timers fire and queued calls
/// (such as a cancel button's) arrive, and nothing polls or sleeps. The one place where a call
/// that must return a worker's result waits for it on the GUI thread; callers show why they
/// wait (a progress window) and let the user cancel. An exception of the work is rethrown here
/// once the thread has been joined. Without an application object this only waits.
void runOnWorkerAndWait(const char *threadName, const std::function<void()> &work);

/// Marks the calling thread, for the lifetime of the scope, as a worker that the application's
/// thread waits for in an event loop (runOnWorkerAndWait() marks its workers itself; a worker of
/// another wait with a loop, such as a progress window's, marks itself): what the work has to
/// ask the user, a login, is then asked on the application's thread (askOnApplicationThread()).
/// Threads without the mark, a background poll's for one, never ask.
class WaitedOnByApplicationThread final
{
public:
    WaitedOnByApplicationThread();
    ~WaitedOnByApplicationThread();
    WaitedOnByApplicationThread(const WaitedOnByApplicationThread &) = delete;
    WaitedOnByApplicationThread &operator=(const WaitedOnByApplicationThread &) = delete;

private:
    bool m_previous;
};

/// Whether the user may be asked from the calling thread: it is the application's thread, or a
/// worker marked by WaitedOnByApplicationThread.
bool userCanBeAskedFromThisThread();

/// Runs `ask` on the application's thread and returns its answer. Called there, it runs at once;
/// called on a worker marked by WaitedOnByApplicationThread, the worker waits while the call
/// runs in the event loop of the application's thread's wait. Elsewhere (no application, an
/// unmarked thread) nothing runs and the answer is false. An exception of `ask` is rethrown here.
bool askOnApplicationThread(const std::function<bool()> &ask);

/// Runs `call` on the application's thread and returns once it has run: at once when called
/// there, otherwise queued to that thread's event loop while the calling thread waits. False,
/// with nothing run, when there is no application or it went before the call could run. An
/// exception of `call` is rethrown here.
bool runOnApplicationThreadAndWait(const std::function<void()> &call);

/// Whether the application's thread is inside runOnWorkerAndWait() or a QuestionMidOperation
/// now. The code that waits holds references into the project (its dataset, record, layers)
/// that it uses again once the wait returns; changes from outside must not land in between.
/// Application thread.
bool applicationThreadWaitsOnWorker();

/// Marks a question (a message box, a file dialog) asked in the middle of an operation whose
/// code goes on once it is answered: the box runs an event loop of its own while that code
/// holds references into the project. Counted as a worker wait for as long as the object
/// lives, so that changes from outside wait until the code has returned to the event loop.
/// Boxes an idle window shows, after which nothing resumes, need none. Only counted on the
/// application's thread.
class QuestionMidOperation final
{
public:
    QuestionMidOperation();
    ~QuestionMidOperation();
    QuestionMidOperation(const QuestionMidOperation &) = delete;
    QuestionMidOperation &operator=(const QuestionMidOperation &) = delete;

private:
    bool m_counted;
};

/// A call made on the application's thread after each of its outermost worker waits (and
/// questions mid-operation) has ended, once that thread's event loop turns again: the code
/// that waited has then returned to the loop (or waits in another loop, which the call checks
/// for itself). Calls nothing after the
/// object is destroyed. Application thread.
class AfterWorkerWaits final
{
public:
    explicit AfterWorkerWaits(std::function<void()> resume);
    ~AfterWorkerWaits();
    AfterWorkerWaits(const AfterWorkerWaits &) = delete;
    AfterWorkerWaits &operator=(const AfterWorkerWaits &) = delete;

    void operator()() const { m_resume(); }

private:
    std::function<void()> m_resume;
};

}  // namespace Quarvex
