#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Net/HttpError.h>

#include <string>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// Who an annotation server says it is (GET "/api/v1/info").
struct ServerInfo
{
    std::string name;
    std::string version;
    std::vector<std::string> supportedDataSourceLoaders;  ///< In the server's order.
};

/// Asks the server for its identity; a refused request gives its status and an empty message.
/// Missing keys and an unreadable body give empty values. Blocks the calling thread, which needs
/// its transfer handle.
Utils::Expected<ServerInfo, HttpError> getServerInfo(const Filesystem::Url &serverUrl);
/// The server's version text, "" on failure.
std::string getServerVersion(const Filesystem::Url &serverUrl);

}  // namespace Quarvex::Network
