#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace Quarvex::Testing {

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

}  // namespace Quarvex::Testing
