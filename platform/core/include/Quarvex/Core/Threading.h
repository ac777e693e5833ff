#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace Quarvex::Threading {

/// Names the calling thread for debuggers and `top`; cut to 15 bytes.
void setCurrentThreadName(std::string_view name);

/// Lets the calling thread give way to the process's threads of normal priority (the GUI
/// thread) whenever both want a core: for work behind the window (reading, counting). Threads
/// it starts afterwards inherit the lower priority. Does nothing where it is not supported or
/// refused.
void lowerCurrentThreadPriority();
/// Whether the calling thread runs at the lowered priority.
bool currentThreadPriorityLowered();

/// Runs a function on its own thread; the destructor requests the stop and joins. Exceptions
/// leaving the function are logged (category "Threading").
class StoppableThread
{
public:
    explicit StoppableThread(std::function<void()> function);
    ~StoppableThread();
    StoppableThread(const StoppableThread &) = delete;
    StoppableThread &operator=(const StoppableThread &) = delete;

    void requestStop();
    /// Waits for the function's end; a no-op when already joined or called from the thread itself.
    void join();
    /// False once the function has returned or thrown.
    bool isRunning() const;

    /// Whether the calling thread is a StoppableThread whose stop was requested.
    static bool isStopRequested();

private:
    struct Shared
    {
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> running{true};
    };
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace Quarvex::Threading
