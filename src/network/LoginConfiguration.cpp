/*
 * Works out how to log in to a server with two blocking GETs on the calling thread.
 * getOIDCConfig() asks the server for its authority address and client id, then getWellKnown()
 * reads the endpoints from that authority's discovery document. The merged result is handed out
 * only when every field the device login needs is filled.
 */
#include "network/LoginConfiguration.h"

#include "network/Network.h"

#include <Quarvex/Core/Log.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace Quarvex::Network {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers need to
// test only for empty.
std::string utf8(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString().toStdString();
}

}  // namespace

std::optional<OIDCConfig> getOIDCConfig(const std::string &server)
{
    const JsonResponseLimit jsonLimit;
    const Response response = blockingGetRequest(Filesystem::Url(server + "/api/v1/oidc"), nullptr);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_ERROR("", "Could not retrieve OpenID Connect config");
        return std::nullopt;
    }
    const QJsonObject object = response.document().object();
    // Also taken when the body is no JSON object, since that reads as an empty one.
    if (object.isEmpty())
        return std::nullopt;
    const Filesystem::Url authority(utf8(object, "authority_url"));
    if (authority.isEmpty() || !authority.isValid()) {
        QVX_LOG_ERROR("", "authority_url is missing or not a valid URL.");
        return std::nullopt;
    }
    const auto wellKnown = getWellKnown(authority);
    if (!wellKnown) {
        QVX_LOG_ERROR("", "Could not retrieve .well-known/openid-configuration from {}",
                      loggableUrl(authority));
        return std::nullopt;
    }
    OIDCConfig config{wellKnown->deviceAuthorizationEndpoint,
                      wellKnown->tokenEndpoint,
                      {},
                      utf8(object, "client_id")};
    // getWellKnown() does not check its fields, so an endpoint missing from the discovery document
    // is caught here.
    if (config.deviceAuthorizationEndpoint.empty() || config.tokenEndpoint.empty()
        || config.clientId.empty()) {
        QVX_LOG_ERROR("", "Invalid keycloak config response");
        return std::nullopt;
    }
    return config;
}

std::optional<WellKnownConfig> getWellKnown(Filesystem::Url authority)
{
    authority.setQuery({});
    authority.setFragment({});
    std::string path = authority.path();
    if (path.empty() || path.back() != '/')
        path += '/';
    // The slash added above keeps the last segment whole: "/realms/a" becomes
    // "/realms/a/.well-known/openid-configuration", and so does "/realms/a/".
    authority.setPath(path + ".well-known/openid-configuration");
    const JsonResponseLimit jsonLimit;
    const Response response = blockingGetRequest(authority, nullptr);
    if (!isSuccessStatus(response.status))
        return std::nullopt;
    const QJsonObject object = response.document().object();
    return WellKnownConfig{utf8(object, "authorization_endpoint"),
                           utf8(object, "device_authorization_endpoint"),
                           utf8(object, "token_endpoint")};
}

}  // namespace Quarvex::Network
