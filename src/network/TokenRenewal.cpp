/*
 * Exchanges stored credentials for a new access token without involving the user. renewedToken()
 * picks the grant from what the stored token holds, and the refreshToken() overloads build and
 * post the refresh form and parse the reply. Errors travel as HttpError up to renewedToken(),
 * which logs them and returns nothing.
 */
#include "network/TokenRenewal.h"

#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Net/FormPost.h>
#include <Quarvex/Net/OAuth2.h>

namespace Quarvex {

namespace OAuth2 {

Utils::Expected<Network::AccessToken, Network::HttpError> refreshToken(const RefreshTokenFlow &flow)
{
    std::vector<std::pair<std::string, std::string>> fields{{"grant_type", "refresh_token"},
                                                            {"client_id", flow.clientId},
                                                            {"token_type", flow.tokenType},
                                                            {"refresh_token", flow.refreshToken}};
    // A client without a secret leaves the field out instead of sending it empty.
    if (!flow.clientSecret.empty())
        fields.emplace_back("client_secret", flow.clientSecret);
    // Takes over the transport's current stall time and deadline, so changing those settings
    // affects renewals too.
    Network::FormPostOptions bounds;
    bounds.stallSeconds = Network::stallTimeout();
    bounds.timeoutSeconds = Network::requestDeadline();
    const Network::FormReply reply = Network::postForm(flow.tokenEndpoint, fields, bounds);
    if (reply.status != 200) {
        // The answer of a refused grant may still hold a token (a 201, say): only its error
        // fields are passed on.
        const std::string message
            = reply.status == 0 ? reply.transferError
                                : Network::OAuth2::errorMessage(
                                    reply.body, "HTTP status " + std::to_string(reply.status));
        // Status 0 carries the transfer's own cause; otherwise the text comes from the reply, with
        // for example "HTTP status 400" as the fallback.
        return Utils::makeUnexpected(Network::HttpError{reply.status, message});
    }
    auto token
        = Network::AccessToken::fromOAuth2(reply.body, flow.tokenEndpoint, flow.clientId, {});
    // A 200 reply whose body yields no token is reported with status 0 and the parser's error.
    if (!token)
        return Utils::makeUnexpected(Network::HttpError{0, token.error()});
    return std::move(*token);
}

Utils::Expected<Network::AccessToken, Network::HttpError>
refreshToken(const Network::AccessToken &token)
{
    // Filled by position, and the members are all strings, so a swapped pair would still compile.
    // The empty fourth value means no client secret is sent.
    return refreshToken(RefreshTokenFlow{
        token.tokenEndpoint, token.tokenType, token.clientId, {}, token.refreshToken});
}

}  // namespace OAuth2

namespace Network {

namespace {

bool endsWithTokenPath(const std::string &endpoint)
{
    static const std::string path = "/api/v1/token";
    // The length is compared first: for an endpoint shorter than the 13-character path the
    // subtraction would wrap around and compare() would throw.
    return endpoint.size() >= path.size()
           && endpoint.compare(endpoint.size() - path.size(), path.size(), path) == 0;
}

}  // namespace

std::optional<AccessToken> renewedToken(const AccessToken &stored)
{
    // A placeholder error, needed because the type has to hold something; both grant branches
    // overwrite it.
    Utils::Expected<AccessToken, HttpError> renewed = Utils::makeUnexpected(HttpError{});
    // A refresh token decides the branch alone: when its grant is refused, the password grant is
    // not tried afterwards.
    if (!stored.refreshToken.empty()) {
        QVX_LOG_DEBUG("", "Refreshing with OAuth2 refresh flow");
        renewed = Quarvex::OAuth2::refreshToken(stored);
    } else if (endsWithTokenPath(stored.tokenEndpoint) && !stored.username.empty()
               && !stored.password.empty()) {
        QVX_LOG_DEBUG("", "Refreshing with password flow");
        renewed = Network::OAuth2::getToken(
            Network::OAuth2::PasswordFlowConfig{stored.tokenEndpoint, {}, {}, {}}, stored.username,
            stored.password);
        // Copies the login data to the new token so that it can be renewed by password again;
        // without them the next renewal could not take this branch.
        if (renewed) {
            renewed->username = stored.username;
            renewed->password = stored.password;
        }
    } else {
        return std::nullopt;
    }
    if (renewed)
        return std::move(*renewed);
    QVX_LOG_ERROR("", "Could not refresh token: {}", renewed.error().message);
    return std::nullopt;
}

}  // namespace Network
}  // namespace Quarvex
