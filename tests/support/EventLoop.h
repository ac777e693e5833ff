#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace Quarvex::Testing {

/// How long a test waits for what comes at once before it gives up: only a guard against a
/// hang, so long that the slowest loaded machine (sanitizers, a parallel run) never reaches it.
/// A wait that ends sooner when the condition holds costs nothing more for it.
constexpr int kFailsafeMs = 30000;

/// Runs this thread's event loop until `done()` holds, sleeping while no event is due. A timer
/// wakes the wait now and then for a condition that another thread changes without posting an
/// event. Work that never finishes ends in the test's own timeout.
template <class Condition> void processEventsUntil(const Condition &done)
{
    if (done())
        return;
    QTimer wake;
    wake.start(20);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

/// processEventsUntil with a bound: gives up after `limit`, so that a test can state the
/// condition as an expectation with its own message; whether `done()` holds.
template <class Condition>
bool eventuallyHolds(const Condition &done,
                     std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    QTimer wake;
    wake.start(20);
    while (!done() && std::chrono::steady_clock::now() < giveUp)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace Quarvex::Testing
