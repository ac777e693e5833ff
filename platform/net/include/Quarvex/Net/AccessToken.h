#pragma once

#include <Quarvex/Core/Expected.h>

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

    /// Reads an OAuth2 token answer (RFC 6749, section 5.1): "access_token" is required,
    /// "token_type" defaults to "Bearer", "expires_in" and "refresh_expires_in" (seconds) become
    /// times from now. `tokenEndpoint` and `clientId` are kept for renewals; `extra` is
    /// reserved. The error names what is missing, never a value of the answer.
    static Utils::Expected<AccessToken, std::string> fromOAuth2(const std::string &body,
                                                                const std::string &tokenEndpoint,
                                                                const std::string &clientId,
                                                                const std::string &extra);
    /// Milliseconds since the epoch, now.
    static int64_t nowMs();
};

}  // namespace Quarvex::Network
