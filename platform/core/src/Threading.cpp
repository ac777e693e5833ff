#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>

#include <pthread.h>

#include <exception>
#include <string>

namespace Quarvex::Threading {

namespace {

// The stop flag of the StoppableThread running on this thread; null on other threads.
thread_local const std::atomic<bool> *t_stopRequested = nullptr;

}  // namespace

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
