#pragma once

#include <Quarvex/Net/AuthorizationProvider.h>

#include <mutex>
#include <string>
#include <vector>

namespace Quarvex::Network {

/// Fixed bearer tokens per URL prefix; no credentials until one is added. A token is only sent
/// to the server (scheme, host and port) of its prefix, below the prefix's path, and never over
/// plain http to a host other than loopback. Thread-safe.
class StaticAuthorizationProvider : public AuthorizationProvider
{
public:
    /// Requests to URLs below `urlPrefix` get "Bearer <token>".
    void addAuthorization(const std::string &urlPrefix, const std::string &token);

    std::string authorization(const Filesystem::Url &url) override;
    /// Drops every token of the server of `url`.
    void removeAuthorization(const Filesystem::Url &url) override;
    std::optional<AccessToken> accessToken(const Filesystem::Url &url) override;

private:
    struct Entry
    {
        std::string prefix;
        std::string token;
    };
    const Entry *find(const Filesystem::Url &url) const;  // caller holds m_mutex

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace Quarvex::Network
