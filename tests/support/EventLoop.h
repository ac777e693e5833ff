#pragma once

#include <QCoreApplication>
#include <QEventLoop>

namespace Quarvex::Testing {

/// Runs this thread's event loop until `done()` holds, sleeping while no event is due. Work that
/// never finishes ends in the test's own timeout.
template <class Condition> void processEventsUntil(const Condition &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

}  // namespace Quarvex::Testing
