/*
 * Turns the JSON body of a token answer into an AccessToken, or into an error text when the body
 * is unusable. Lifetimes in the answer are relative, so they are added to one reading of the
 * system clock; user name and password stay empty here.
 */
#include "JsonText.h"

#include <Quarvex/Net/AccessToken.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace Quarvex::Network {

int64_t AccessToken::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Utils::Expected<AccessToken, std::string> AccessToken::fromOAuth2(const std::string &body,
                                                                  const std::string &tokenEndpoint,
                                                                  const std::string &clientId,
                                                                  const std::string &)
{
    // With exceptions off, malformed text yields a discarded value, which is no object and so ends
    // in the same error as a JSON array.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object())
        return Utils::makeUnexpected(std::string("The token answer is not a JSON object"));
    // A missing or non-number value, even the string "3600", counts as 0.
    auto seconds = [&](const char *key) -> int64_t {
        auto it = json.find(key);
        return it != json.end() && it->is_number() ? it->get<int64_t>() : 0;
    };
    AccessToken token;
    token.accessToken = jsonText(json, "access_token");
    if (token.accessToken.empty())
        return Utils::makeUnexpected(std::string("The token answer holds no access_token"));
    token.tokenType = jsonText(json, "token_type");
    // Servers differ in case ("bearer"); the header wants the scheme's own spelling.
    if (token.tokenType.empty() || token.tokenType == "bearer")
        token.tokenType = "Bearer";
    token.refreshToken = jsonText(json, "refresh_token");
    const int64_t now = nowMs();
    // Without a positive lifetime expiresAt stays 0, meaning unknown rather than a real time. With
    // now = 1000000, an expires_in of 3600 gives 4600000.
    if (const int64_t expiresIn = seconds("expires_in"); expiresIn > 0)
        token.expiresAt = now + expiresIn * 1000;
    if (const int64_t refreshIn = seconds("refresh_expires_in"); refreshIn > 0)
        token.refreshExpiresAt = now + refreshIn * 1000;
    token.tokenEndpoint = tokenEndpoint;
    token.clientId = clientId;
    return token;
}

}  // namespace Quarvex::Network
