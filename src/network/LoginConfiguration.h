#pragma once

#include <Quarvex/Core/Url.h>

#include <optional>
#include <string>

/// The login configuration an annotation server announces: its OpenID Connect identity
/// provider, read through the provider's discovery document.
namespace Quarvex::Network {

/// What the device login of a server needs; `unused` stays empty.
struct OIDCConfig
{
    std::string deviceAuthorizationEndpoint;
    std::string tokenEndpoint;
    std::string unused;
    std::string clientId;
};

/// The endpoints of an OpenID Connect discovery document.
struct WellKnownConfig
{
    std::string authorizationEndpoint;
    std::string deviceAuthorizationEndpoint;
    std::string tokenEndpoint;
};

/// GET <server>/api/v1/oidc and the discovery document of its "authority_url"; nothing when the
/// server names no identity provider or the configuration is incomplete (logged). Any thread
/// with a transfer handle.
std::optional<OIDCConfig> getOIDCConfig(const std::string &server);
/// GET <authority>/.well-known/openid-configuration (query and fragment dropped); nothing for a
/// failure status.
std::optional<WellKnownConfig> getWellKnown(Filesystem::Url authority);

}  // namespace Quarvex::Network
