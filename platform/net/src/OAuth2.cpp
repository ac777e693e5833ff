/*
 * Carries out three OAuth 2 logins against a token server: by password, by device code and by
 * authorization code with PKCE. Each request goes out through postForm; a 2xx answer is turned
 * into an AccessToken or a device authorization, any other into an HttpError with the best message
 * the answer holds. The device login starts once and is then polled by the caller. The code login
 * first builds a browser URL, and the request made there must be kept for the later exchange.
 */
#include "JsonText.h"

#include <Quarvex/Net/FormPost.h>
#include <Quarvex/Net/OAuth2.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

namespace Quarvex::Network::OAuth2 {

namespace {

/// A login grant is aborted after a minute of stall and after a minute in all.
FormPostOptions bounds()
{
    return {60, 60};
}

// Never fails on bad input: with exceptions off, invalid JSON yields a discarded value, which like
// an array or a number becomes an empty object. Callers can look up keys without checking first.
nlohmann::json parseObject(const std::string &body)
{
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

/// `bytes` random bytes from the system's source, in URL-safe Base64 without padding.
std::string randomText(int bytes)
{
    // Base64 makes 4 characters of 3 bytes: 16 bytes give 22 characters and 32 bytes give 43.
    std::random_device device;
    QByteArray raw;
    raw.reserve(bytes);
    for (int i = 0; i < bytes; ++i)
        raw.append(char(device() & 0xff));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// Status 0 stands for a request that got no HTTP answer, so the transfer error is the message.
// Otherwise the body is searched, with a text such as "HTTP status 502" if it explains nothing.
HttpError refused(const FormReply &reply)
{
    if (reply.status == 0)
        return {0, reply.transferError.empty() ? std::string("No answer") : reply.transferError};
    return {reply.status, errorMessage(reply.body, "HTTP status " + std::to_string(reply.status))};
}

}  // namespace

// The most readable text wins: {"error":"invalid_grant","error_description":"Code expired"} gives
// "Code expired". A body that is not a JSON object, such as an HTML error page, gives the
// fallback.
std::string errorMessage(const std::string &body, const std::string &fallback)
{
    const nlohmann::json json = parseObject(body);
    if (std::string description = jsonText(json, "error_description"); !description.empty())
        return description;
    if (std::string error = jsonText(json, "error"); !error.empty())
        return error;
    if (auto detail = json.find("detail"); detail != json.end() && detail->is_string())
        return detail->get<std::string>();
    return fallback;
}

// Exchanges a user name and password for a token in a single request.
Utils::Expected<AccessToken, HttpError>
getToken(const PasswordFlowConfig &config, const std::string &username, const std::string &password)
{
    std::vector<std::pair<std::string, std::string>> fields{
        {"grant_type", "password"}, {"username", username}, {"password", password}};
    // Optional parameters are left out when empty rather than sent without a value.
    if (!config.clientId.empty())
        fields.emplace_back("client_id", config.clientId);
    if (!config.clientSecret.empty())
        fields.emplace_back("client_secret", config.clientSecret);
    if (!config.scope.empty())
        fields.emplace_back("scope", config.scope);
    const FormReply reply = postForm(config.tokenEndpoint, fields, bounds());
    if (reply.status < 200 || reply.status > 299)
        return Utils::makeUnexpected(refused(reply));
    auto token = AccessToken::fromOAuth2(reply.body, config.tokenEndpoint, config.clientId, {});
    // The server answered with success but the body gave no token; status 0 sets this apart from a
    // refusal by HTTP status.
    if (!token)
        return Utils::makeUnexpected(HttpError{0, token.error()});
    // The returned token carries the credentials, so whoever stores or copies it holds the
    // password as well.
    token->username = username;
    token->password = password;
    return std::move(*token);
}

// First step of the device login: the user enters userCode at verificationUri while the caller
// passes deviceCode to pollDeviceToken.
Utils::Expected<DeviceAuthorization, HttpError>
startDeviceAuthorization(const DeviceFlowConfig &config)
{
    std::vector<std::pair<std::string, std::string>> fields{{"client_id", config.clientId}};
    if (!config.scope.empty())
        fields.emplace_back("scope", config.scope);
    const FormReply reply = postForm(config.deviceAuthorizationEndpoint, fields, bounds());
    if (reply.status < 200 || reply.status > 299)
        return Utils::makeUnexpected(refused(reply));
    const nlohmann::json json = parseObject(reply.body);
    DeviceAuthorization authorization;
    authorization.deviceCode = jsonText(json, "device_code");
    authorization.userCode = jsonText(json, "user_code");
    authorization.verificationUri = jsonText(json, "verification_uri");
    authorization.verificationUriComplete = jsonText(json, "verification_uri_complete");
    // A missing or non-numeric interval keeps the default of DeviceAuthorization. The lower bound
    // turns an interval of 0 into 1, so polling cannot become a loop without pause.
    if (auto interval = json.find("interval"); interval != json.end() && interval->is_number())
        authorization.intervalSeconds = std::max(1, interval->get<int>());
    if (auto expires = json.find("expires_in"); expires != json.end() && expires->is_number())
        authorization.expiresInSeconds = expires->get<int>();
    // These three are needed to go on; verificationUriComplete is optional and may stay empty.
    if (authorization.deviceCode.empty() || authorization.userCode.empty()
        || authorization.verificationUri.empty())
        return Utils::makeUnexpected(
            HttpError{reply.status, "The login server's device answer is incomplete"});
    return authorization;
}

// Asks once and returns at once with the outcome; waiting between polls, and waiting longer after
// SlowDown, is up to the caller.
DevicePoll pollDeviceToken(const DeviceFlowConfig &config, const std::string &deviceCode)
{
    const FormReply reply
        = postForm(config.tokenEndpoint,
                   {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                    {"device_code", deviceCode},
                    {"client_id", config.clientId}},
                   bounds());
    DevicePoll poll;
    if (reply.status >= 200 && reply.status <= 299) {
        auto token = AccessToken::fromOAuth2(reply.body, config.tokenEndpoint, config.clientId, {});
        if (token) {
            poll.state = DevicePoll::State::Granted;
            poll.token = std::move(*token);
        } else {
            poll.error = {0, token.error()};
        }
        return poll;
    }
    // A login the user has not confirmed yet also comes as an HTTP error, so the error code
    // decides, not the status. After a failed transfer the body is empty, no code is found, and
    // refused() reports the transfer error.
    const std::string error = jsonText(parseObject(reply.body), "error");
    if (error == "authorization_pending")
        poll.state = DevicePoll::State::Pending;
    else if (error == "slow_down")
        poll.state = DevicePoll::State::SlowDown;
    else
        poll.error = refused(reply);
    return poll;
}

// Sends nothing: it prepares the URL to open and the secrets that belong to it. The caller
// compares the returned `state` with the one arriving at the redirect URI, and passes the same
// request to exchangeAuthorizationCode.
AuthorizationRequest startAuthorizationCodeLogin(const AuthorizationCodeFlowConfig &config,
                                                 const std::string &redirectUri)
{
    AuthorizationRequest request;
    request.redirectUri = redirectUri;
    request.state = randomText(16);
    request.codeVerifier = randomText(32);
    // The challenge is the SHA-256 of the verifier's text, not of its raw bytes. Only the
    // challenge goes into the URL; the verifier stays in the request until the exchange proves
    // that both steps come from the same client.
    const QByteArray challenge
        = QCryptographicHash::hash(QByteArray::fromStdString(request.codeVerifier),
                                   QCryptographicHash::Sha256)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The values percent-encoded whole, so that no "&", "=" or "+" of theirs reads as syntax.
    std::string query;
    auto add = [&query](const char *key, const std::string &value) {
        query += (query.empty() ? "" : "&") + std::string(key) + "="
                 + QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    };
    add("response_type", "code");
    add("client_id", config.clientId);
    add("redirect_uri", redirectUri);
    add("state", request.state);
    add("code_challenge", challenge.toStdString());
    add("code_challenge_method", "S256");
    if (!config.scope.empty())
        add("scope", config.scope);
    const std::string &endpoint = config.authorizationEndpoint;
    request.url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + query;
    return request;
}

// Second step of the code login. The server checks redirect_uri and code_verifier against the
// first step, so both come from the stored request and not from the configuration.
Utils::Expected<AccessToken, HttpError>
exchangeAuthorizationCode(const AuthorizationCodeFlowConfig &config,
                          const AuthorizationRequest &request, const std::string &code)
{
    const FormReply reply = postForm(config.tokenEndpoint,
                                     {{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"redirect_uri", request.redirectUri},
                                      {"client_id", config.clientId},
                                      {"code_verifier", request.codeVerifier}},
                                     bounds());
    if (reply.status < 200 || reply.status > 299)
        return Utils::makeUnexpected(refused(reply));
    auto token = AccessToken::fromOAuth2(reply.body, config.tokenEndpoint, config.clientId, {});
    if (!token)
        return Utils::makeUnexpected(HttpError{0, token.error()});
    return std::move(*token);
}

}  // namespace Quarvex::Network::OAuth2
