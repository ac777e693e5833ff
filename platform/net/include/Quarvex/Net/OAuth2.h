#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/HttpError.h>

#include <string>

/// The OAuth2 grants the login dialog offers. Every request is one form post with its own
/// bounds (see FormPost.h); neither the credentials nor the answers are logged.
namespace Quarvex::Network::OAuth2 {

/// The device authorization grant (RFC 8628).
struct DeviceFlowConfig
{
    std::string deviceAuthorizationEndpoint;
    std::string tokenEndpoint;
    std::string clientId;
    std::string scope;
};

/// The authorization code grant with a loopback redirect.
struct AuthorizationCodeFlowConfig
{
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string clientId;
    std::string scope;
};

/// The resource owner password grant.
struct PasswordFlowConfig
{
    std::string tokenEndpoint;
    std::string clientId;
    std::string clientSecret;
    std::string scope;
};

/// The password grant: a token that also keeps the user name, the password and the endpoint, so
/// that it can be granted again. A refused grant gives the status and the server's
/// "error_description" (or "error", or the reason phrase); a failed transfer status 0.
Utils::Expected<AccessToken, HttpError> getToken(const PasswordFlowConfig &config,
                                                 const std::string &username,
                                                 const std::string &password);

/// What the user is to do for a device login.
struct DeviceAuthorization
{
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;
    int intervalSeconds = 5;
    int expiresInSeconds = 600;
};

/// Starts a device login at the device-authorization endpoint.
Utils::Expected<DeviceAuthorization, HttpError>
startDeviceAuthorization(const DeviceFlowConfig &config);

/// One poll of the token endpoint for a device login.
struct DevicePoll
{
    enum class State { Granted, Pending, SlowDown, Failed };
    State state = State::Failed;
    AccessToken token;  ///< when granted
    HttpError error;    ///< when failed
};
DevicePoll pollDeviceToken(const DeviceFlowConfig &config, const std::string &deviceCode);

/// A browser login under way: the address the browser is sent to, and what the answer that comes
/// back to the redirect address must match or give along.
struct AuthorizationRequest
{
    std::string url;           ///< the authorization endpoint with the login's query
    std::string redirectUri;   ///< where the browser brings the code back
    std::string state;         ///< random; the answer must carry it unchanged
    std::string codeVerifier;  ///< random; proves to the token endpoint who asked (PKCE)
};

/// Starts an authorization-code login whose answer goes to `redirectUri`: a fresh random state and
/// code verifier, and the endpoint's address with "response_type=code", the client id, the
/// redirect address, the state, the S256 code challenge and the scope (when there is one).
AuthorizationRequest startAuthorizationCodeLogin(const AuthorizationCodeFlowConfig &config,
                                                 const std::string &redirectUri);

/// The authorization-code grant: exchanges the code the browser brought back for a token.
Utils::Expected<AccessToken, HttpError>
exchangeAuthorizationCode(const AuthorizationCodeFlowConfig &config,
                          const AuthorizationRequest &request, const std::string &code);

/// The message of a refused token request: the answer's "error_description", else its "error",
/// else the given fallback.
std::string errorMessage(const std::string &body, const std::string &fallback);

}  // namespace Quarvex::Network::OAuth2
