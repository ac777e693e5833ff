#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quarvex {

class SignalBase;
class SignalReceiver;

namespace Detail {
class SignalState;
class ReceiverState;
}  // namespace Detail

/// One slot's link to a signal; may outlive both the signal and the receiver.
class SignalConnection
{
public:
    virtual ~SignalConnection();
    SignalConnection(const SignalConnection &) = delete;
    SignalConnection &operator=(const SignalConnection &) = delete;

    /// Stops further calls, also later ones of an emission in progress.
    void disconnect();
    bool connected() const;

protected:
    SignalConnection(std::weak_ptr<Detail::SignalState> signal,
                     std::weak_ptr<Detail::ReceiverState> receiver);

    /// Registers a call on this thread; false when the connection is dead.
    bool enterCall();
    void leaveCall();

private:
    friend class SignalBase;
    friend class SignalReceiver;
    friend class Detail::SignalState;
    friend class Detail::ReceiverState;

    /// Marks the connection dead without touching the signal's or receiver's lists.
    void kill();
    /// Blocks until no call runs on a thread other than the calling one.
    void waitForForeignCalls();
    bool belongsTo(const Detail::SignalState *state) const;

    std::weak_ptr<Detail::SignalState> m_signal;
    std::weak_ptr<Detail::ReceiverState> m_receiver;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_alive = true;
    std::vector<std::thread::id> m_runningOn;  // one entry per call in progress (recursion repeats)
};

namespace Detail {

/// The typed slot behind a connection.
template <class... A> class SlotConnection final : public SignalConnection
{
public:
    SlotConnection(std::weak_ptr<SignalState> signal, std::weak_ptr<ReceiverState> receiver,
                   std::function<void(A...)> slot)
        : SignalConnection(std::move(signal), std::move(receiver))
        , m_slot(std::move(slot))
    {
    }

    /// Calls the slot unless the connection died; waiters learn of the return even on throw.
    template <class... Args> void invoke(Args &&...args)
    {
        if (!enterCall())
            return;
        struct Leave
        {
            SlotConnection *self;
            ~Leave() { self->leaveCall(); }
        } leave{this};
        m_slot(std::forward<Args>(args)...);
    }

private:
    std::function<void(A...)> m_slot;
};

}  // namespace Detail

/// Type-independent part of a signal: its shared state, blocking and connection bookkeeping.
/// The state is made on the first connection or block: most signals of objects that come in
/// numbers (a project's records) never get one, and cost no allocation.
class SignalBase
{
public:
    SignalBase();
    /// A copy has no connections and is not blocked.
    SignalBase(const SignalBase &);
    /// Keeps this signal's own connections.
    SignalBase &operator=(const SignalBase &);
    /// Marks every connection dead.
    virtual ~SignalBase();

    /// Blocked signals drop emissions; returns the previous state.
    bool setBlocked(bool blocked);
    bool blocked() const;
    void disconnectAll();
    /// Live connections.
    std::size_t connectionCount() const;

protected:
    std::shared_ptr<SignalConnection> addConnection(
        SignalReceiver *receiver,
        const std::function<std::shared_ptr<SignalConnection>(
            std::weak_ptr<Detail::SignalState>, std::weak_ptr<Detail::ReceiverState>)> &make);
    /// The live connections in connection order, or nothing while blocked.
    std::vector<std::shared_ptr<SignalConnection>> snapshot() const;

private:
    friend class SignalReceiver;
    friend class SignalBlocker;
    /// The state once made, else null; safe to read from any thread.
    Detail::SignalState *state() const { return m_made.load(std::memory_order_acquire); }
    /// The state, made on first use (by one thread when several ask at once).
    const std::shared_ptr<Detail::SignalState> &madeState();

    /// Written once, before m_made is published, and never again until the signal ends.
    std::shared_ptr<Detail::SignalState> m_state;
    std::atomic<Detail::SignalState *> m_made{nullptr};
};

/// Signal with arguments A...; slots run synchronously on the emitting thread in connection order.
template <class... A> class SignalImpl : public SignalBase
{
public:
    using Slot = std::function<void(A...)>;

    /// The connection lives until disconnected or the signal ends; the handle need not be kept.
    std::shared_ptr<SignalConnection> connect(Slot slot)
    {
        return connect(nullptr, std::move(slot));
    }

    /// The connection also ends with `receiver` (may be null).
    std::shared_ptr<SignalConnection> connect(SignalReceiver *receiver, Slot slot)
    {
        return addConnection(receiver, [&slot](std::weak_ptr<Detail::SignalState> signal,
                                               std::weak_ptr<Detail::ReceiverState> owner) {
            return std::make_shared<Detail::SlotConnection<A...>>(
                std::move(signal), std::move(owner), std::move(slot));
        });
    }

    /// Works on a snapshot of the connections, so slots may connect, disconnect, emit again or
    /// destroy the signal's owner.
    void emitSignal(A... args) const
    {
        const auto connections = snapshot();
        for (const auto &connection : connections)
            static_cast<Detail::SlotConnection<A...> &>(*connection).invoke(args...);
    }
    void operator()(A... args) const { emitSignal(args...); }
};

template <class... A> using Signal = SignalImpl<A...>;

/// Base of objects whose connections end with them; the destructor waits for its slots still
/// running on other threads (never for one on its own thread).
class SignalReceiver
{
public:
    SignalReceiver();
    /// A copy starts without connections.
    SignalReceiver(const SignalReceiver &);
    SignalReceiver &operator=(const SignalReceiver &);
    virtual ~SignalReceiver();

    void disconnectAll();
    /// Ends this receiver's connections to `signal`.
    void disconnect(SignalBase &signal);

private:
    friend class SignalBase;
    std::shared_ptr<Detail::ReceiverState> m_state;
};

/// Blocks a signal for its lifetime and then restores the previous state.
class SignalBlocker
{
public:
    explicit SignalBlocker(SignalBase &signal);
    ~SignalBlocker();
    SignalBlocker(const SignalBlocker &) = delete;
    SignalBlocker &operator=(const SignalBlocker &) = delete;

private:
    std::shared_ptr<Detail::SignalState> m_state;
    bool m_previous = false;
};

}  // namespace Quarvex
