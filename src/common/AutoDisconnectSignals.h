#pragma once

#include <memory>
#include <vector>

namespace Quarvex {

class SignalConnection;

namespace Utils {

/// Holds platform signal connections and disconnects them all on clear() or destruction.
class AutoDisconnectSignals
{
public:
    AutoDisconnectSignals() = default;
    ~AutoDisconnectSignals();
    AutoDisconnectSignals(const AutoDisconnectSignals &) = delete;
    AutoDisconnectSignals &operator=(const AutoDisconnectSignals &) = delete;

    void add(std::shared_ptr<SignalConnection> connection);
    /// Disconnects every held connection, first to last, and forgets them.
    void clear();

private:
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}  // namespace Utils
}  // namespace Quarvex
