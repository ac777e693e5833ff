#pragma once

#include <Quarvex/Net/AuthorizationProvider.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Quarvex::Network {

/// Keeps one access token per server (keyed by extractServerUrl) in memory only and answers the
/// header value of requests to that server with it; a token never goes to another server.
/// A token that expires within 30 seconds is renewed first through refreshAuthorization(url, 0),
/// which subclasses implement (none by default) with renewStoredToken(). Every access to the
/// store runs under one mutex, which is never held while a renewal's request is out: the header
/// value of another server, or the stored token, does not wait for a slow token endpoint. One
/// renewal per server is out at a time; requests that find the same expiring token wait for it
/// and send none of their own. Thread-safe.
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

    /// What renewStoredToken() did.
    enum class Renewal {
        NoToken,  ///< nothing stored under the key
        Renewed,  ///< the entry holds the new token
        Erased    ///< the grant gave no token: the entry is gone
    };
    /// Obtains a new token for a stored one, or nothing (the grant reports why). Runs without the
    /// store's lock, on the thread that asked for the renewal.
    using Grant = std::function<std::optional<AccessToken>(const AccessToken &stored)>;

    /// Renews the token stored under `key` (a server address text) with `grant`, which runs
    /// without the store's lock. One renewal per key is out at a time: a caller that comes while
    /// one runs sends no request of its own but waits for that one and shares its outcome. A
    /// token stored or removed while the request is out stands.
    Renewal renewStoredToken(const std::string &key, const Grant &grant);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_renewalEnded;
    std::map<std::string, AccessToken> m_tokens;  ///< by server address text
    /// Keys whose renewal is out, with the thread that sends it; hold m_mutex.
    std::map<std::string, std::thread::id> m_renewing;

    bool renewingElsewhere(const std::string &key) const;  // caller holds m_mutex
    void endRenewal(const std::string &key);               // caller holds m_mutex
};

}  // namespace Quarvex::Network
