/*
 * Answers requests with fixed bearer tokens, each registered for a URL prefix. A lookup first
 * checks that the URL may carry a token at all, then picks the longest prefix on the same server
 * that covers its path. The entries are shared between threads under one mutex, which the public
 * methods take and the private find() expects to be held.
 */
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <algorithm>

namespace Quarvex::Network {

namespace {

std::optional<int> effectivePort(const Filesystem::Url &url)
{
    if (const auto port = url.port())
        return port;
    if (String::iEquals(url.scheme(), "http"))
        return 80;
    if (String::iEquals(url.scheme(), "https"))
        return 443;
    return std::nullopt;
}

// Same server, and the path of `url` is the prefix's path or lies below it.
bool isBelow(const Filesystem::Url &url, const Filesystem::Url &prefix)
{
    if (!String::iEquals(url.scheme(), prefix.scheme())
        || !String::iEquals(url.host(), prefix.host())
        || effectivePort(url) != effectivePort(prefix) || !url.userInfo().empty()) {
        return false;
    }
    // Without trailing slashes "/api/" and "/api" cover the same paths, and "/" becomes empty,
    // which covers the whole server.
    std::string base = prefix.path();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string &path = url.path();
    // The prefix must end at a segment border: "/projects/7" covers "/projects/7/events" but not
    // "/projects/70", where a "0" follows.
    return String::startsWith(path, base)
           && (path.size() == base.size() || path[base.size()] == '/');
}

// Tokens travel over HTTPS, or over plain HTTP if the host is this machine.
bool mayCarryToken(const Filesystem::Url &url)
{
    if (!url.isValid() || url.host().empty())
        return false;
    if (String::iEquals(url.scheme(), "https"))
        return true;
    return String::iEquals(url.scheme(), "http") && AuthorizationProvider::isLoopback(url);
}

}  // namespace

void StaticAuthorizationProvider::addAuthorization(const std::string &urlPrefix,
                                                   const std::string &token)
{
    std::lock_guard lock(m_mutex);
    m_entries.push_back({urlPrefix, token});
}

// The caller must hold m_mutex for as long as it uses the result, which points into m_entries and
// dangles once entries are added or removed. Null means no token applies.
const StaticAuthorizationProvider::Entry *
StaticAuthorizationProvider::find(const Filesystem::Url &url) const
{
    if (!mayCarryToken(url))
        return nullptr;
    // The longest matching prefix wins, so a project-specific token beats a server-wide one.
    const Entry *best = nullptr;
    for (const Entry &entry : m_entries) {
        // The strict comparison lets the entry added first win among prefixes of equal length.
        if (isBelow(url, Filesystem::Url(entry.prefix))
            && (!best || entry.prefix.size() > best->prefix.size())) {
            best = &entry;
        }
    }
    return best;
}

std::string StaticAuthorizationProvider::authorization(const Filesystem::Url &url)
{
    std::lock_guard lock(m_mutex);
    const Entry *entry = find(url);
    return entry ? "Bearer " + entry->token : std::string();
}

// Drops every entry of the server, whatever the path of `url` or of the entry's prefix.
void StaticAuthorizationProvider::removeAuthorization(const Filesystem::Url &url)
{
    const std::string server = extractServerUrl(url);
    std::lock_guard lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry &entry) {
                                       return String::iEquals(
                                           extractServerUrl(Filesystem::Url(entry.prefix)), server);
                                   }),
                    m_entries.end());
}

std::optional<AccessToken> StaticAuthorizationProvider::accessToken(const Filesystem::Url &url)
{
    std::lock_guard lock(m_mutex);
    const Entry *entry = find(url);
    if (!entry)
        return std::nullopt;
    AccessToken token;
    token.accessToken = entry->token;
    token.tokenType = "Bearer";
    return token;
}

}  // namespace Quarvex::Network
