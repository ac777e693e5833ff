#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/TokenAuthorizationProvider.h>

namespace Quarvex::Network {

std::string TokenAuthorizationProvider::authorization(const Filesystem::Url &url)
{
    std::lock_guard lock(m_mutex);
    const std::string key = extractServerUrl(url);
    auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return {};
    if (it->second.expiresAt > 0 && it->second.expiresAt - AccessToken::nowMs() < kRenewAheadMs) {
        // A failed renewal may drop the token; the request then goes without one.
        refreshAuthorization(url, 0);
        it = m_tokens.find(key);
        if (it == m_tokens.end())
            return {};
    }
    return it->second.tokenType + " " + it->second.accessToken;
}

void TokenAuthorizationProvider::removeAuthorization(const Filesystem::Url &url)
{
    std::lock_guard lock(m_mutex);
    m_tokens.erase(extractServerUrl(url));
}

std::optional<AccessToken> TokenAuthorizationProvider::accessToken(const Filesystem::Url &url)
{
    std::lock_guard lock(m_mutex);
    auto it = m_tokens.find(extractServerUrl(url));
    if (it == m_tokens.end())
        return std::nullopt;
    return it->second;
}

void TokenAuthorizationProvider::storeToken(const Filesystem::Url &url, AccessToken token)
{
    std::lock_guard lock(m_mutex);
    m_tokens[extractServerUrl(url)] = std::move(token);
}

}  // namespace Quarvex::Network
