#pragma once

#include <chrono>
#include <string>

namespace Quarvex::Network {

/// A dataset's edit lock on the annotation server: the token the client chose and the time at
/// which the server lets the lock lapse unless it is renewed.
struct DatasetLock
{
    std::string token;
    std::chrono::system_clock::time_point expiresAt;
};

}  // namespace Quarvex::Network
