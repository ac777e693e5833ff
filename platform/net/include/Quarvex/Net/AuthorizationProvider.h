#pragma once

#include <Quarvex/Net/AccessToken.h>

#include <optional>
#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// Supplies the Authorization header value of requests, per server. Asked before every request,
/// from any thread, so implementations are thread-safe.
class AuthorizationProvider
{
public:
    virtual ~AuthorizationProvider();

    /// The header value for a request to `url`, "" for none.
    virtual std::string authorization(const Filesystem::Url &url) = 0;
    /// Renews the credentials after `httpStatus` refused a request (0: renew ahead of expiry);
    /// returns whether new credentials are at hand. None by default.
    virtual bool refreshAuthorization(const Filesystem::Url &url, int httpStatus);
    /// Obtains credentials for the server of `url`, showing `message` where it asks the user;
    /// returns whether it got them. None by default.
    virtual bool acquireAuthorization(const Filesystem::Url &url, const std::string &message);
    /// Forgets the credentials of the server of `url`.
    virtual void removeAuthorization(const Filesystem::Url &url);
    /// The token held for the server of `url`, if any.
    virtual std::optional<AccessToken> accessToken(const Filesystem::Url &url);

    /// "scheme://host[:port]" of `url`; "" when it has no scheme or host.
    static std::string extractServerUrl(const Filesystem::Url &url);
    /// Whether the host of `url` is this machine (localhost, 127.0.0.0/8 or ::1).
    static bool isLoopback(const Filesystem::Url &url);
};

}  // namespace Quarvex::Network
