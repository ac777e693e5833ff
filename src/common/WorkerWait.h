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

}  // namespace Quarvex
