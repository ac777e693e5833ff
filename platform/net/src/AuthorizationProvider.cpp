/*
 * Gives derived providers neutral defaults, so one without renewal, login or removal need not
 * override them. Two URL helpers sit beside these: one reduces a URL to its server part, usable as
 * a lookup key, the other tells whether a host is the local machine.
 */
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AuthorizationProvider.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace Quarvex::Network {

AuthorizationProvider::~AuthorizationProvider() = default;

bool AuthorizationProvider::refreshAuthorization(const Filesystem::Url &, int)
{
    return false;
}

bool AuthorizationProvider::acquireAuthorization(const Filesystem::Url &, const std::string &)
{
    return false;
}

void AuthorizationProvider::removeAuthorization(const Filesystem::Url &) {}

std::optional<AccessToken> AuthorizationProvider::accessToken(const Filesystem::Url &)
{
    return std::nullopt;
}

std::string AuthorizationProvider::extractServerUrl(const Filesystem::Url &url)
{
    if (url.scheme().empty() || url.host().empty())
        return {};
    std::string server = url.scheme() + "://" + url.host();
    if (const auto port = url.port())
        server += ":" + std::to_string(*port);
    return server;
}

bool AuthorizationProvider::isLoopback(const Filesystem::Url &url)
{
    std::string host = String::toLowerCopy(url.host());
    if (host == "localhost")
        return true;
    // inet_pton takes IPv6 addresses without the brackets a URL puts round them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        host = host.substr(1, host.size() - 2);
        return inet_pton(AF_INET6, host.c_str(), &address) == 1
               && std::memcmp(&address, &in6addr_loopback, sizeof(address)) == 0;
    }
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace Quarvex::Network
