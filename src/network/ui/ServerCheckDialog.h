#pragma once

#include "network/ServerStatus.h"

#include <optional>
#include <string>

namespace Quarvex::Network {

/// GUI thread only: checks the server in the background behind a frameless, cancellable
/// "Checking server..." dialog; nothing when the user cancelled.
std::optional<ServerStatus> runCheckServerInBackground(const std::string &serverUrl);

}  // namespace Quarvex::Network
