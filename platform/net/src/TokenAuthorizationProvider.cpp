#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/TokenAuthorizationProvider.h>

namespace Quarvex::Network {

std::string TokenAuthorizationProvider::authorization(const Filesystem::Url &url)
{
    const std::string key = extractServerUrl(url);
    std::unique_lock lock(m_mutex);
    auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return {};
    if (it->second.expiresAt > 0 && it->second.expiresAt - AccessToken::nowMs() < kRenewAheadMs) {
        if (renewingElsewhere(key)) {
            // Another thread's renewal is out: its outcome serves this request too.
            m_renewalEnded.wait(lock, [&] { return m_renewing.count(key) == 0; });
        } else {
            // The renewal is this thread's from here on, so that a request of another thread
            // that finds the same token sends no second grant. Its request goes out without the
            // lock; a failed one may drop the token, and the request then goes without one.
            m_renewing[key] = std::this_thread::get_id();
            lock.unlock();
            try {
                refreshAuthorization(url, 0);
            } catch (...) {
                lock.lock();
                endRenewal(key);
                throw;
            }
            lock.lock();
            endRenewal(key);
        }
        it = m_tokens.find(key);
        if (it == m_tokens.end())
            return {};
    }
    return it->second.tokenType + " " + it->second.accessToken;
}

TokenAuthorizationProvider::Renewal
TokenAuthorizationProvider::renewStoredToken(const std::string &key, const Grant &grant)
{
    std::unique_lock lock(m_mutex);
    if (renewingElsewhere(key)) {
        m_renewalEnded.wait(lock, [&] { return m_renewing.count(key) == 0; });
        return m_tokens.count(key) ? Renewal::Renewed : Renewal::Erased;
    }
    const auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return Renewal::NoToken;
    const AccessToken stored = it->second;
    // authorization() has marked the renewal as this thread's already when it asked for it.
    const bool marked = m_renewing.count(key) != 0;
    m_renewing[key] = std::this_thread::get_id();
    lock.unlock();
    std::optional<AccessToken> renewed;
    try {
        renewed = grant(stored);
    } catch (...) {
        lock.lock();
        if (!marked)
            endRenewal(key);
        throw;
    }
    lock.lock();
    if (!marked)
        endRenewal(key);
    const auto now = m_tokens.find(key);
    if (now == m_tokens.end() || now->second.accessToken != stored.accessToken)
        // A login or a removal came meanwhile: what it left stands.
        return now == m_tokens.end() ? Renewal::Erased : Renewal::Renewed;
    if (!renewed) {
        m_tokens.erase(now);
        return Renewal::Erased;
    }
    now->second = std::move(*renewed);
    return Renewal::Renewed;
}

bool TokenAuthorizationProvider::renewingElsewhere(const std::string &key) const
{
    const auto it = m_renewing.find(key);
    return it != m_renewing.end() && it->second != std::this_thread::get_id();
}

void TokenAuthorizationProvider::endRenewal(const std::string &key)
{
    m_renewing.erase(key);
    m_renewalEnded.notify_all();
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
