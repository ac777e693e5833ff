#pragma once

#include "network/LoginConfiguration.h"

#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Qt/QtAuthorizationProvider.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

class QWidget;

namespace Quarvex {

/// The login of an annotation server: the password login at the server's own token endpoint,
/// and the device login of the server's identity provider when it names one. Tokens stay in
/// memory; a token near its expiry is renewed without asking (refresh-token grant, or the
/// password grant again). Shared by the project, the main window, the event listener and the
/// thumbnail loader; the token store is thread-safe, logins run on the GUI thread.
class VindraAuthorizationProvider : public Network::QtAuthorizationProvider
{
public:
    using OIDCConfig = Network::OIDCConfig;
    using WellKnownConfig = Network::WellKnownConfig;
    using Flow = std::variant<Network::OAuth2::DeviceFlowConfig,
                              Network::OAuth2::AuthorizationCodeFlowConfig,
                              Network::OAuth2::PasswordFlowConfig>;

    /// Registers the password login at "<server>/api/v1/token", and the device login of `oidc`.
    VindraAuthorizationProvider(const std::string &server, std::optional<OIDCConfig> oidc);
    ~VindraAuthorizationProvider() override;

    /// Fetches the server's login configuration behind a busy window, then lets the user log in
    /// (the window a child of `parent`). The logged-in provider, or null when the login was
    /// cancelled or failed. GUI thread.
    static std::shared_ptr<VindraAuthorizationProvider>
    acquireProjectAuthorization(const Filesystem::Url &projectUrl, QWidget *parent);

    static std::optional<OIDCConfig> getOIDCConfig(const std::string &server)
    {
        return Network::getOIDCConfig(server);
    }
    static std::optional<WellKnownConfig> getWellKnown(Filesystem::Url authority)
    {
        return Network::getWellKnown(std::move(authority));
    }

    void addOAuth2DeviceFlow(const Filesystem::Url &server,
                             Network::OAuth2::DeviceFlowConfig config);
    void addOAuth2AuthCodeFlow(const Filesystem::Url &server,
                               Network::OAuth2::AuthorizationCodeFlowConfig config);
    void addOAuth2PasswordFlow(const Filesystem::Url &server,
                               Network::OAuth2::PasswordFlowConfig config);
    /// The login flows registered for a server, in registration order.
    std::vector<Flow> flows(const Filesystem::Url &server) const;

    /// Renews the token of this provider's server (see TokenRenewal.h); other servers, and a
    /// server without a token, go to the base.
    bool refreshAuthorization(const Filesystem::Url &url, int httpStatus) override;

protected:
    std::unique_ptr<Network::LoginDialog> createDialog(const Filesystem::Url &url) const override;

private:
    struct UrlHash
    {
        std::size_t operator()(const Filesystem::Url &url) const
        {
            return std::hash<std::string>()(url.string());
        }
    };

    std::string m_server;
    std::unordered_map<Filesystem::Url, std::vector<Flow>, UrlHash> m_flows;
};

}  // namespace Quarvex
