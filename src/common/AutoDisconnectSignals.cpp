/*
 * Collects connections and ends them at the latest when the holder is destroyed.
 */
#include "common/AutoDisconnectSignals.h"

#include <Quarvex/Core/Signal.h>

namespace Quarvex::Utils {

AutoDisconnectSignals::~AutoDisconnectSignals()
{
    clear();
}

void AutoDisconnectSignals::add(std::shared_ptr<SignalConnection> connection)
{
    m_connections.push_back(std::move(connection));
}

void AutoDisconnectSignals::clear()
{
    for (const auto &connection : m_connections) {
        if (connection)
            connection->disconnect();
    }
    // With the list emptied, a second clear(), such as the destructor's, finds nothing to
    // disconnect.
    m_connections.clear();
    m_connections.shrink_to_fit();
}

}  // namespace Quarvex::Utils
