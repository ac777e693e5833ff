#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/HttpError.h>

#include <optional>
#include <string>

/// Renewing an access token without asking the user: the refresh-token grant, or a new password
/// grant with the user name and password kept from a password login.
namespace Quarvex::OAuth2 {

/// A refresh-token grant: token endpoint, token type, client id, client secret (may be empty)
/// and the refresh token.
struct RefreshTokenFlow
{
    std::string tokenEndpoint;
    std::string tokenType;
    std::string clientId;
    std::string clientSecret;
    std::string refreshToken;
};

/// POSTs the grant as a form ("grant_type", "client_id", "token_type", "refresh_token", then
/// "client_secret" when there is one) on its own handle, bounded like every request (at most 10
/// redirects to http and https, aborted after the transport's stall time). Anything but 200 is
/// refused with the server's error text; nothing of the answer is logged. Any thread.
Utils::Expected<Network::AccessToken, Network::HttpError>
refreshToken(const RefreshTokenFlow &flow);
/// The grant for a stored token's refresh token.
Utils::Expected<Network::AccessToken, Network::HttpError>
refreshToken(const Network::AccessToken &token);

}  // namespace Quarvex::OAuth2

namespace Quarvex::Network {

/// A new token for a stored one: the refresh-token grant when it has a refresh token, else the
/// password grant when it was got by one from "<server>/api/v1/token". A refused grant logs
/// "Could not refresh token: " with the reason and gives nothing; a token that allows neither
/// grant gives nothing silently. Sends its request on the calling thread and takes no lock; the
/// provider's renewStoredToken() stores or erases the outcome.
std::optional<AccessToken> renewedToken(const AccessToken &stored);

}  // namespace Quarvex::Network
