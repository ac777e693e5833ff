/*
 * Exercises Signal together with its connections, receivers and blockers. Slots are connected as
 * lambdas, with or without a receiver, and record their calls in counters or lists that are
 * checked after emitting. Many cases change the connections from inside a running slot, which
 * fixes what the current emission still delivers. The threaded cases use a latch to force an order
 * of events, or let threads race and check the totals.
 */
#include <Quarvex/Core/Signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quarvex;

namespace {

// The counter is a plain int, so this type suits tests whose slots run on a single thread.
struct Receiver : SignalReceiver
{
    int calls = 0;
};

// A one-shot flag threads can wait on.
class Latch
{
public:
    // The flag changes under the mutex, so a waiter cannot check it, miss the change and then
    // sleep through the notification. Notifying after the lock is released spares the woken thread
    // from blocking on it at once.
    void set()
    {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_all();
    }
    // The predicate covers spurious wake-ups and also a set() that came first, in which case this
    // returns immediately. The flag is never cleared, so later waits pass too.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

}  // namespace

TEST(Signal, DeliversInConnectionOrderWithArguments)
{
    Signal<int, const std::string &> signal;
    std::vector<std::string> seen;
    signal.connect(
        [&](int n, const std::string &s) { seen.push_back("a" + s + std::to_string(n)); });
    signal.connect(
        [&](int n, const std::string &s) { seen.push_back("b" + s + std::to_string(n)); });
    // The call operator and emitSignal are two spellings of the same emission, and the expected
    // list treats them alike.
    signal(1, "x");
    signal.emitSignal(2, "y");
    EXPECT_EQ(seen, (std::vector<std::string>{"ax1", "bx1", "ay2", "by2"}));
}

TEST(Signal, ReceiverDestroyedByEarlierSlotIsNotCalled)
{
    Signal<> signal;
    auto receiver = std::make_unique<Receiver>();
    // Kept separately because the first slot empties the unique_ptr before the second one would
    // run.
    Receiver *raw = receiver.get();
    signal.connect([&] { receiver.reset(); });
    signal.connect(raw, [raw] { ++raw->calls; });  // would touch freed memory if called

    signal();
    EXPECT_EQ(receiver, nullptr);
    // The slot without a receiver stays; the other connection ended with its receiver.
    EXPECT_EQ(signal.connectionCount(), 1u);
}

TEST(Signal, ReceiverDestroyedInsideItsOwnSlotDoesNotWaitForItself)
{
    Signal<> signal;
    auto receiver = std::make_unique<Receiver>();
    int later = 0;
    // The receiver's destructor waits for its running slots, but this slot is running on the same
    // thread, so waiting for it here would never end.
    signal.connect(receiver.get(), [&] { receiver.reset(); });
    signal.connect([&] { ++later; });
    signal();
    EXPECT_EQ(receiver, nullptr);
    EXPECT_EQ(later, 1);
}

TEST(Signal, DisconnectInsideSlotStopsLaterCallsOfTheSameEmission)
{
    Signal<> signal;
    std::vector<std::string> seen;
    // Declared before connecting so the slot can capture them by reference; both are filled in
    // before the first emission.
    std::shared_ptr<SignalConnection> self, later;
    self = signal.connect([&] {
        seen.push_back("self");
        self->disconnect();
        later->disconnect();
    });
    later = signal.connect([&] { seen.push_back("later"); });
    signal.connect([&] { seen.push_back("last"); });

    signal();
    signal();
    // The first emission gives "self" and "last", because "later" is cut off before its turn. The
    // second gives "last" alone.
    EXPECT_EQ(seen, (std::vector<std::string>{"self", "last", "last"}));
    EXPECT_FALSE(self->connected());
    EXPECT_EQ(signal.connectionCount(), 1u);
}

TEST(Signal, SlotConnectedDuringEmissionRunsFromTheNextOne)
{
    Signal<int> signal;
    std::vector<int> added;
    // Limits the slot to one new connection; without it the second emission would add another.
    bool connected = false;
    signal.connect([&](int n) {
        if (!connected) {
            connected = true;
            signal.connect([&](int m) { added.push_back(m); });
        }
        (void)n;
    });
    signal(1);
    signal(2);
    EXPECT_EQ(added, std::vector<int>{2});
}

TEST(Signal, RecursiveEmissionIsAllowed)
{
    Signal<int> signal;
    std::vector<int> seen;
    signal.connect([&](int depth) {
        // Recorded before going deeper, so the list reads 1, 2, 3. A non-recursive lock held while
        // slots run would deadlock on the nested emission.
        seen.push_back(depth);
        if (depth < 3)
            signal(depth + 1);
    });
    signal(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Signal, BlockedEmissionsAreDroppedAndBlockerRestoresPreviousState)
{
    Signal<> signal;
    int calls = 0;
    signal.connect([&] { ++calls; });

    // setBlocked returns the previous state, not the new one: false on blocking here, true on
    // unblocking below.
    EXPECT_FALSE(signal.setBlocked(true));
    signal();
    EXPECT_TRUE(signal.setBlocked(false));
    EXPECT_EQ(calls, 0) << "unblocking must not deliver what was emitted while blocked";

    {
        SignalBlocker outer(signal);
        {
            SignalBlocker inner(signal);
            signal();
        }
        EXPECT_TRUE(signal.blocked()) << "the inner blocker restores 'blocked', not 'unblocked'";
        signal();
    }
    EXPECT_FALSE(signal.blocked());
    signal();
    // Four emissions were made and the first three fell while the signal was blocked, leaving one
    // call.
    EXPECT_EQ(calls, 1);
}

TEST(Signal, ReceiverAndHandleMayOutliveTheSignal)
{
    // The receiver and the handle live outside the inner block, so both still exist when the
    // signal is destroyed.
    Receiver receiver;
    std::shared_ptr<SignalConnection> handle;
    {
        auto signal = std::make_unique<Signal<>>();
        signal->connect(&receiver, [&] { ++receiver.calls; });
        handle = signal->connect([] {});
        Signal<> copy(*signal);
        EXPECT_EQ(copy.connectionCount(), 0u) << "a copied signal has no connections";
        (*signal)();
        EXPECT_TRUE(handle->connected());
    }
    EXPECT_FALSE(handle->connected());
    // With the signal gone, disconnecting through the handle or the receiver must simply do
    // nothing.
    handle->disconnect();
    receiver.disconnectAll();
    EXPECT_EQ(receiver.calls, 1);
}

TEST(Signal, ReceiverDisconnectEndsOnlyItsConnectionsToThatSignal)
{
    Signal<> first, second;
    Receiver receiver;
    first.connect(&receiver, [&] { ++receiver.calls; });
    // Adding 10 instead of 1 tells the signals apart: a total of 10 means only the second one
    // arrived, 11 would mean both.
    second.connect(&receiver, [&] { receiver.calls += 10; });
    first.connect([] {});

    receiver.disconnect(first);
    first();
    second();
    EXPECT_EQ(receiver.calls, 10);
    EXPECT_EQ(first.connectionCount(), 1u);
}

TEST(Signal, ReceiverDestroyedOnAnotherThreadWaitsForTheRunningSlot)
{
    Latch slotEntered, destructionStarted;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedWhileSlotRan{false};

    // Announces the start of destruction, so the slot can wait until the other thread is really
    // inside the destructor.
    struct Watched : SignalReceiver
    {
        Latch *started = nullptr;
        // Derived destructors run before the base one, which does the waiting.
        ~Watched() override { started->set(); }
    };
    Signal<> signal;
    auto receiver = std::make_unique<Watched>();
    receiver->started = &destructionStarted;
    signal.connect(receiver.get(), [&] {
        slotEntered.set();
        destructionStarted.wait();
        // The destroyer is now inside the receiver's destructor; it must not finish before us.
        for (int i = 0; i < 100000 && !destroyed; ++i)
            std::this_thread::yield();
        // Reads the flag while the slot is still running. In the expected case it stays false, and
        // the bounded loop above ends after 100000 tries.
        destroyedWhileSlotRan = destroyed.load();
    });

    std::thread emitter([&] { signal(); });
    // The destroyer may start only once the slot is running; otherwise the receiver could
    // disappear before it was ever called.
    slotEntered.wait();
    std::thread destroyer([&] {
        receiver.reset();
        destroyed = true;
    });
    destroyer.join();
    emitter.join();
    EXPECT_FALSE(destroyedWhileSlotRan);
    EXPECT_EQ(signal.connectionCount(), 0u);
}

TEST(Signal, ConcurrentConnectDisconnectAndEmitAreSafe)
{
    Signal<int> signal;
    std::atomic<int> sum{0};
    // Stays connected throughout and counts every emission from the four threads, so the sum must
    // come to 4 * 500.
    signal.connect([&](int n) { sum += n; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Other threads' emissions call this receiver's slots too; its end waits for them.
            std::atomic<int> calls{0};
            SignalReceiver receiver;  // declared last so it ends first
            for (int i = 0; i < 500; ++i) {
                auto connection = signal.connect(&receiver, [&](int) { ++calls; });
                signal(1);
                // Even rounds disconnect through the handle and odd ones through the receiver.
                // Either way nothing may be left behind, which the final count of 1 confirms.
                if (i % 2 == 0)
                    connection->disconnect();
                else
                    receiver.disconnectAll();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(sum, 4 * 500);
    EXPECT_EQ(signal.connectionCount(), 1u);
}

// A signal holds no state until it is connected or blocked: each of these first steps on a
// signal that nobody has touched must work as it does on one that was connected before.
TEST(Signal, FirstStepOnAnUntouchedSignalWorks)
{
    {
        // Emitted, asked and disconnected while it has nothing; connected afterwards.
        Signal<int> signal;
        signal(1);
        EXPECT_FALSE(signal.blocked());
        EXPECT_EQ(signal.connectionCount(), 0u);
        Receiver receiver;
        // Disconnecting from a signal this receiver was never connected to must be harmless.
        receiver.disconnect(signal);
        signal.disconnectAll();
        signal.connect(&receiver, [&](int n) { receiver.calls += n; });
        signal(2);
        // Exactly 2 shows that the emission of 1, made before connecting, was not kept for later;
        // that would give 3.
        EXPECT_EQ(receiver.calls, 2);
        EXPECT_EQ(signal.connectionCount(), 1u);
    }
    {
        // Blocked before its first connection: the block holds for the connection made later.
        Signal<> signal;
        EXPECT_FALSE(signal.setBlocked(true));
        int calls = 0;
        signal.connect([&] { ++calls; });
        signal();
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(signal.setBlocked(false));
        signal();
        EXPECT_EQ(calls, 1);
    }
    {
        // A blocker on an untouched signal, and unblocking one that was never blocked.
        Signal<> signal;
        EXPECT_FALSE(signal.setBlocked(false));
        int calls = 0;
        {
            // The slot is connected while the blocker is active, so its first call comes from the
            // emission after the blocker has gone.
            SignalBlocker blocker(signal);
            signal.connect([&] { ++calls; });
            signal();
        }
        signal();
        EXPECT_EQ(calls, 1);
    }
}

TEST(Signal, ThreadsConnectingAnUntouchedSignalAtOnceAllDeliver)
{
    // Whether the threads collide depends on timing, so the race is repeated, each time on a new
    // signal that has no state yet.
    for (int round = 0; round < 50; ++round) {
        Signal<> signal;
        std::atomic<int> calls{0};
        Latch go;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // Holds the threads back until they have all been created, so that their connects
                // start close together.
                go.wait();
                signal.connect([&] { ++calls; });
            });
        go.set();
        for (auto &thread : threads)
            thread.join();
        // Emitted after the joins, when the four connections are complete; a lost one would leave
        // the count below 4.
        signal();
        EXPECT_EQ(calls, 4) << "round " << round;
    }
}
