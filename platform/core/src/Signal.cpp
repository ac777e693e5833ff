/*
 * Ties signals to receivers through connection objects listed on both sides: the signal's list
 * supplies the snapshot of what to call, the receiver's list lets its destructor wait for calls
 * still running. A connection refers back to both sides weakly, so neither is kept alive by it. A
 * call is bracketed by enterCall and leaveCall; kill refuses new calls, and waitForForeignCalls
 * then waits out those of other threads. A signal's shared state is made on first need.
 */
#include <Quarvex/Core/Signal.h>

#include <algorithm>
#include <atomic>

namespace Quarvex {

namespace Detail {

/// Connections of one signal in connection order; shared so that handles may outlive it.
class SignalState
{
public:
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<SignalConnection>> connections;
    // Atomic, so it can be read and exchanged without the mutex that guards the list.
    std::atomic<bool> blocked{false};

    /// Takes the connection out of the list; the caller destroys it outside the mutex.
    std::shared_ptr<SignalConnection> remove(const SignalConnection *connection)
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(connections.begin(), connections.end(),
                               [connection](const auto &c) { return c.get() == connection; });
        if (it == connections.end())
            return {};
        auto removed = std::move(*it);
        connections.erase(it);
        return removed;
    }
};

/// Every connection made for one receiver, including dead ones whose calls may still run.
class ReceiverState
{
public:
    std::mutex mutex;
    std::vector<std::shared_ptr<SignalConnection>> connections;
};

}  // namespace Detail

// --- SignalConnection ---

SignalConnection::SignalConnection(std::weak_ptr<Detail::SignalState> signal,
                                   std::weak_ptr<Detail::ReceiverState> receiver)
    : m_signal(std::move(signal))
    , m_receiver(std::move(receiver))
{
}

SignalConnection::~SignalConnection() = default;

void SignalConnection::disconnect()
{
    // Comes first because a snapshot taken earlier may still hold this connection; enterCall then
    // refuses it.
    kill();
    // The receiver keeps its entry: its destructor must still wait for calls running elsewhere.
    if (auto signal = m_signal.lock())
        signal->remove(this);
}

bool SignalConnection::connected() const
{
    std::lock_guard lock(m_mutex);
    return m_alive && !m_signal.expired();
}

// Checks and registers under one lock, so a concurrent kill either makes this return false or
// leaves an entry that waitForForeignCalls sees. A true result must be paired with leaveCall on
// the same thread.
bool SignalConnection::enterCall()
{
    std::lock_guard lock(m_mutex);
    if (!m_alive)
        return false;
    // One entry per running call: a nested call on the same thread adds its id again.
    m_runningOn.push_back(std::this_thread::get_id());
    return true;
}

void SignalConnection::leaveCall()
{
    {
        std::lock_guard lock(m_mutex);
        // Removes a single entry, so an outer call on this thread stays registered.
        auto it = std::find(m_runningOn.begin(), m_runningOn.end(), std::this_thread::get_id());
        if (it != m_runningOn.end())
            m_runningOn.erase(it);
    }
    m_idle.notify_all();
}

void SignalConnection::kill()
{
    std::lock_guard lock(m_mutex);
    m_alive = false;
}

// Call kill first, or new calls can keep arriving. Entries of the calling thread are ignored,
// since a receiver destroyed from inside its own call would otherwise wait for itself. With
// entries A, A, B and a caller on A, only B is waited for.
void SignalConnection::waitForForeignCalls()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] {
        return std::all_of(m_runningOn.begin(), m_runningOn.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

// An expired signal yields null here, so pass a non-null state; SignalReceiver::disconnect returns
// early for a null one.
bool SignalConnection::belongsTo(const Detail::SignalState *state) const
{
    return m_signal.lock().get() == state;
}

// --- SignalBase ---

SignalBase::SignalBase() = default;

const std::shared_ptr<Detail::SignalState> &SignalBase::madeState()
{
    if (state())
        return m_state;
    // Rare (once per signal that is ever connected or blocked): one lock for all signals.
    static std::mutex making;
    std::lock_guard lock(making);
    // Tested again under the lock, as another thread may have made the state since the first
    // check.
    if (!m_state) {
        m_state = std::make_shared<Detail::SignalState>();
        // Stored after m_state is filled, with release order, so that a thread acquiring this
        // pointer also sees the finished state.
        m_made.store(m_state.get(), std::memory_order_release);
    }
    return m_state;
}

// Connections are not copied: the new signal starts with none.
SignalBase::SignalBase(const SignalBase &)
    : SignalBase()
{
}

// Keeps this signal's own connections and takes none from the other.
SignalBase &SignalBase::operator=(const SignalBase &)
{
    return *this;
}

SignalBase::~SignalBase()
{
    disconnectAll();
}

// Returns the previous flag. Unblocking a signal that has no state returns early, so no state is
// made just to hold false.
bool SignalBase::setBlocked(bool blocked)
{
    if (!blocked && !state())
        return false;  // never blocked
    return madeState()->blocked.exchange(blocked);
}

bool SignalBase::blocked() const
{
    const Detail::SignalState *s = state();
    return s && s->blocked.load();
}

void SignalBase::disconnectAll()
{
    Detail::SignalState *s = state();
    if (!s)
        return;
    // The list is swapped out under the mutex, while the killing and the release of references
    // happen after it is unlocked.
    std::vector<std::shared_ptr<SignalConnection>> removed;
    {
        std::lock_guard lock(s->mutex);
        removed.swap(s->connections);
    }
    for (const auto &connection : removed)
        connection->kill();
}

std::size_t SignalBase::connectionCount() const
{
    const Detail::SignalState *s = state();
    if (!s)
        return 0;
    // connected() takes the connection's mutex while this one is held, so code holding a
    // connection's mutex must not lock the signal's.
    std::lock_guard lock(s->mutex);
    return static_cast<std::size_t>(std::count_if(s->connections.begin(), s->connections.end(),
                                                  [](const auto &c) { return c->connected(); }));
}

std::shared_ptr<SignalConnection> SignalBase::addConnection(
    SignalReceiver *receiver,
    const std::function<std::shared_ptr<SignalConnection>(
        std::weak_ptr<Detail::SignalState>, std::weak_ptr<Detail::ReceiverState>)> &make)
{
    const std::shared_ptr<Detail::SignalState> &signalState = madeState();
    std::weak_ptr<Detail::ReceiverState> owner;
    if (receiver)
        owner = receiver->m_state;
    auto connection = make(signalState, owner);
    if (receiver) {
        // Declared before the lock, so it is destroyed after it: the pruned connections are
        // released once the receiver's mutex is free.
        std::vector<std::shared_ptr<SignalConnection>> pruned;
        std::lock_guard lock(receiver->m_state->mutex);
        auto &list = receiver->m_state->connections;
        // Dead entries without running calls are no longer needed for the destructor's wait.
        auto idle = std::stable_partition(list.begin(), list.end(), [](const auto &c) {
            std::lock_guard connectionLock(c->m_mutex);
            return c->m_alive || !c->m_runningOn.empty();
        });
        std::move(idle, list.end(), std::back_inserter(pruned));
        list.erase(idle, list.end());
        list.push_back(connection);
    }
    // The signal's list comes last. Once a snapshot can return the connection, the receiver
    // already has the entry its destructor needs for waiting.
    std::lock_guard lock(signalState->mutex);
    signalState->connections.push_back(connection);
    return connection;
}

// The copied pointers keep connections allocated even if they are disconnected meanwhile, so
// enterCall must still be asked before each call. A blocked signal gives an empty list.
std::vector<std::shared_ptr<SignalConnection>> SignalBase::snapshot() const
{
    const Detail::SignalState *s = state();
    if (!s || s->blocked.load())
        return {};
    std::lock_guard lock(s->mutex);
    return s->connections;
}

// --- SignalReceiver ---

SignalReceiver::SignalReceiver()
    : m_state(std::make_shared<Detail::ReceiverState>())
{
}

// The copy gets a state of its own and no connections.
SignalReceiver::SignalReceiver(const SignalReceiver &)
    : SignalReceiver()
{
}

SignalReceiver &SignalReceiver::operator=(const SignalReceiver &)
{
    return *this;
}

SignalReceiver::~SignalReceiver()
{
    std::vector<std::shared_ptr<SignalConnection>> connections;
    {
        std::lock_guard lock(m_state->mutex);
        connections.swap(m_state->connections);
    }
    // All connections are killed before the first wait, so none can start a new call while another
    // is being waited for. The receiver's mutex is already free, so a running call can still use
    // it.
    for (const auto &connection : connections) {
        connection->kill();
        if (auto signal = connection->m_signal.lock())
            signal->remove(connection.get());
    }
    for (const auto &connection : connections)
        connection->waitForForeignCalls();
}

void SignalReceiver::disconnectAll()
{
    std::vector<std::shared_ptr<SignalConnection>> connections;
    {
        std::lock_guard lock(m_state->mutex);
        // Copied, not swapped: entries must stay for the destructor's wait, as disconnecting does
        // not wait for running calls.
        connections = m_state->connections;
    }
    for (const auto &connection : connections)
        connection->disconnect();
}

void SignalReceiver::disconnect(SignalBase &signal)
{
    std::vector<std::shared_ptr<SignalConnection>> connections;
    {
        std::lock_guard lock(m_state->mutex);
        connections = m_state->connections;
    }
    const Detail::SignalState *state = signal.state();
    if (!state)
        return;  // the signal never had a connection
    for (const auto &connection : connections) {
        if (connection->belongsTo(state))
            connection->disconnect();
    }
}

// --- SignalBlocker ---

SignalBlocker::SignalBlocker(SignalBase &signal)
    : m_state(signal.madeState())
    , m_previous(m_state->blocked.exchange(true))
{
}

SignalBlocker::~SignalBlocker()
{
    // Puts back the earlier value instead of false, so an inner blocker leaves the signal blocked
    // for the outer one. Nested blockers must therefore end in reverse order.
    m_state->blocked.store(m_previous);
}

}  // namespace Quarvex
