#pragma once

#include <cstdint>
#include <string>

namespace Quarvex::Network {

/// An OAuth2 access token with what renewing it needs. Held in memory only; never logged.
struct AccessToken
{
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType;
    int64_t expiresAt = 0;         ///< Milliseconds since the epoch.
    int64_t refreshExpiresAt = 0;  ///< Milliseconds since the epoch.
    std::string username;
    std::string password;
    std::string tokenEndpoint;
    std::string clientId;
};

}  // namespace Quarvex::Network
