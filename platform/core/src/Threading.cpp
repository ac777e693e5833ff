#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>

#include <pthread.h>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <exception>
#include <string>

namespace Quarvex::Threading {

namespace {

// The stop flag of the StoppableThread running on this thread; null on other threads.
thread_local const std::atomic<bool> *t_stopRequested = nullptr;

#if defined(__linux__)
// Ten steps of niceness: such a thread gets about a tenth of a core that a thread of normal
// priority wants too. Linux schedules processes of one session as a group, so this weighs the
// thread only against the other threads of its own application, not against other programs.
constexpr int kLoweredNice = 10;

id_t currentThreadId()
{
    return id_t(syscall(SYS_gettid));
}
#endif

}  // namespace

void lowerCurrentThreadPriority()
{
#if defined(__linux__)
    // On Linux the nice value belongs to each thread: it is set for this thread's id.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, currentThreadId());
    if (errno == 0 && current < kLoweredNice)
        static_cast<void>(setpriority(PRIO_PROCESS, currentThreadId(), kLoweredNice));
#endif
}

bool currentThreadPriorityLowered()
{
#if defined(__linux__)
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 && current >= kLoweredNice;
#else
    return false;
#endif
}

void setCurrentThreadName(std::string_view name)
{
    // The kernel keeps 15 bytes plus the terminator and refuses longer names.
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

StoppableThread::StoppableThread(std::function<void()> function)
    : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread([shared = m_shared, function = std::move(function)] {
        t_stopRequested = &shared->stopRequested;
        try {
            function();
        } catch (const std::exception &e) {
            QVX_LOG_ERROR("Threading", "Uncaught exception in thread: {}", e.what());
        } catch (...) {
            QVX_LOG_ERROR("Threading", "Uncaught unknown exception in thread");
        }
        t_stopRequested = nullptr;
        shared->running = false;
    });
}

StoppableThread::~StoppableThread()
{
    requestStop();
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();  // destroyed by its own function: the lambda keeps the shared state
    else
        join();
}

void StoppableThread::requestStop()
{
    m_shared->stopRequested = true;
}

void StoppableThread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool StoppableThread::isRunning() const
{
    return m_shared->running.load();
}

bool StoppableThread::isStopRequested()
{
    return t_stopRequested && t_stopRequested->load();
}

}  // namespace Quarvex::Threading
