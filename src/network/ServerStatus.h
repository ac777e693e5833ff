#pragma once

#include <Quarvex/Core/Progress.h>

#include <optional>
#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// Whether this client may work with a server, and the text the user sees.
struct ServerStatus
{
    enum State : int {
        Unreachable = 0,
        NotAVindraServer = 1,
        Ok = 2,
        VersionTooLow = 3,
        VersionTooHigh = 4,
        VersionWarning = 5,  ///< Usable after showing the message.
    };

    int state = Unreachable;
    std::string message;  ///< Empty for Ok.

    /// Ok and VersionWarning let the client go on.
    bool isUsable() const { return state == Ok || state == VersionWarning; }

    // Texts with "{}" places, filled by checkServer().
    static const std::string UnreachableFormatMessage;
    static const std::string NotAVindraServerFormatMessage;
    static const std::string VersionTooLowFormatMessage;
    static const std::string VersionTooHighFormatMessage;
    static const std::string VersionWarningMessage;
};

/// Decides from "/api/v1/info" whether the server is compatible with this client (client
/// version 4.5, server major version 1). Blocks for one request; the calling thread needs its
/// transfer handle. `task` (may be null) cancels the request. Never throws.
ServerStatus checkServer(const Filesystem::Url &serverUrl, Progress::Task *task);

/// GUI thread only: runs checkServer() on a worker thread with its own transfer handle while
/// this thread's event loop goes on (runOnWorkerAndWait()): nothing polls. The check reports as the
/// busy indicator "Checking server..." of `progress` (the caller's progress dialog); cancelling
/// that task aborts the check and gives nothing.
std::optional<ServerStatus> runCheckServerInBackground(const std::string &serverUrl,
                                                       Progress &progress);

}  // namespace Quarvex::Network
