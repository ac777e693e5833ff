#pragma once

#include <Quarvex/Net/AuthorizationProvider.h>

#include <map>
#include <mutex>
#include <string>

namespace Quarvex::Network {

/// Keeps one access token per server (keyed by extractServerUrl) in memory only and answers the
/// header value of requests to that server with it; a token never goes to another server.
/// A token that expires within 30 seconds is renewed first through refreshAuthorization(url, 0),
/// which subclasses implement (none by default). Every access to the store, renewals included,
/// runs under one recursive mutex. Thread-safe.
class TokenAuthorizationProvider : public AuthorizationProvider
{
public:
    /// "<token type> <access token>" for the server of `url`, "" without a token.
    std::string authorization(const Filesystem::Url &url) override;
    void removeAuthorization(const Filesystem::Url &url) override;
    std::optional<AccessToken> accessToken(const Filesystem::Url &url) override;

    /// Stores (or replaces) the token of the server of `url`.
    void storeToken(const Filesystem::Url &url, AccessToken token);

    /// Milliseconds before expiry at which a token is renewed.
    static constexpr int64_t kRenewAheadMs = 30000;

protected:
    std::recursive_mutex &tokenMutex() const { return m_mutex; }
    /// Server address text to token; hold tokenMutex() while using it.
    std::map<std::string, AccessToken> &tokenStore() { return m_tokens; }

private:
    mutable std::recursive_mutex m_mutex;
    std::map<std::string, AccessToken> m_tokens;
};

}  // namespace Quarvex::Network
