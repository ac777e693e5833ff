/*
 * Hooks into AtomicFile to hold the first .qvf write while the application's thread runs a queued
 * callback. The hook, running on the writing thread, queues the call, waits for its answer and
 * decides whether the write goes on; the accessors read the outcome from the shared State.
 * Construct it on the application's thread, because State takes the constructing thread for that
 * one.
 */
#include "support/HeldFileWrites.h"

#include <Quarvex/Core/AtomicFile.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Quarvex::Testing {

// Owned jointly by the object, the hook and the queued call, so a call that runs late still finds
// it.
struct HeldFileWrites::State
{
    std::thread::id applicationThread = std::this_thread::get_id();
    std::function<bool()> whileHeld;
    bool failFirst = false;
    std::atomic<int> attempts{0};
    std::atomic<bool> allOffApplicationThread{true};
    std::mutex mutex;
    std::condition_variable answered;
    bool ran = false;           // guarded by mutex
    bool result = false;        // guarded by mutex
    bool ranWhileHeld = false;  // guarded by mutex
};

HeldFileWrites::HeldFileWrites(std::function<bool()> whileHeld, bool failFirst)
    : m_state(std::make_shared<State>())
{
    m_state->whileHeld = std::move(whileHeld);
    m_state->failFirst = failFirst;
    AtomicFile::setWriteHookForTesting(
        [state = m_state](const std::string &target, size_t written, size_t) {
            if (written != 0 || !QString::fromStdString(target).endsWith(QStringLiteral(".qvf")))
                return true;
            if (std::this_thread::get_id() == state->applicationThread)
                state->allOffApplicationThread = false;
            // The atomic increment gives 1 to one write only, even if several start together.
            if (++state->attempts > 1)
                return true;
            // Queued even from the application's thread, where a direct call would run inside the
            // write and count as an answer.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state] {
                    // Runs before the lock is taken, so the callback may use the accessors, which
                    // lock the same mutex.
                    const bool result = state->whileHeld ? state->whileHeld() : true;
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    state->result = result;
                    state->ran = true;
                    state->answered.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock<std::mutex> lock(state->mutex);
            // The watchdog only ends the wait of a write that blocks the application's thread.
            state->ranWhileHeld = state->answered.wait_for(lock, std::chrono::seconds(10),
                                                           [&state] { return state->ran; });
            return !state->failFirst;
        });
}

HeldFileWrites::~HeldFileWrites()
{
    AtomicFile::setWriteHookForTesting({});
}

int HeldFileWrites::attempts() const
{
    return m_state->attempts;
}

bool HeldFileWrites::allOffApplicationThread() const
{
    return m_state->allOffApplicationThread;
}

bool HeldFileWrites::turnedWhileHeld() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->ranWhileHeld;
}

bool HeldFileWrites::whileHeldResult() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    // After a timeout a late call may still set result, so it counts only with ranWhileHeld.
    return m_state->ranWhileHeld && m_state->result;
}

}  // namespace Quarvex::Testing
