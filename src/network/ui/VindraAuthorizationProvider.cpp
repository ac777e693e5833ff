/*
 * Signs the user in to a server with the login flows registered for it. The server is asked for
 * its OIDC configuration on a worker thread, and the answer decides which flows the constructor
 * stores in the per-server map. The login dialog is later filled from that map, so lookups must
 * use the same reduced server URL as the registration. When authorization has to be refreshed, a
 * stored token of this provider's own server is renewed first, and other cases go to the base
 * class.
 */
#include "network/ui/VindraAuthorizationProvider.h"

#include "network/Network.h"
#include "network/TokenRenewal.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/LoginDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

namespace Quarvex {

namespace {

/// Runs `function` on a worker with its own transfer handle behind a busy window; nothing when
/// the user cancelled (the request still runs to its end; its result is dropped).
template <class T>
std::optional<T> runInBackgroundOpt(const std::string &title,
                                    const std::function<std::optional<T>()> &function)
{
    // The worker writes both locals by reference and they are read below, so runInBackground()
    // must not return before the worker is done.
    std::optional<T> result;
    bool cancelled = false;
    QtHelpers::runInBackground(
        [&](Progress &progress) {
            auto task = progress.addBusyIndicator(title);
            {
                // The inner block ends the handle's scope before the cancel flag is read, so a
                // cancel during the request is still noticed.
                const Network::TransferHandleScope transfers;
                result = function();
            }
            cancelled = task->wasCanceled();
        },
        nullptr, Qt::FramelessWindowHint | Qt::Dialog);
    // Cancelling wins over a result that has already arrived.
    if (cancelled)
        return std::nullopt;
    return result;
}

// Reduces a URL to the form used as key in the flow map.
Filesystem::Url serverOf(const std::string &server)
{
    return Filesystem::Url(
        Network::AuthorizationProvider::extractServerUrl(Filesystem::Url(server)));
}

}  // namespace

VindraAuthorizationProvider::VindraAuthorizationProvider(const std::string &server,
                                                         std::optional<OIDCConfig> oidc)
    : m_server(server)
{
    const Filesystem::Url serverUrl = serverOf(server);
    Filesystem::Url tokenEndpoint = serverUrl;
    tokenEndpoint.setPath("/api/v1/token");
    addOAuth2PasswordFlow(serverUrl, {tokenEndpoint.string(), {}, {}, {}});
    // The password flow is registered in any case; the device flow follows it only when a
    // configuration was obtained.
    if (oidc)
        addOAuth2DeviceFlow(
            serverUrl,
            {oidc->deviceAuthorizationEndpoint, oidc->tokenEndpoint, oidc->clientId, {}});
}

VindraAuthorizationProvider::~VindraAuthorizationProvider() = default;

std::shared_ptr<VindraAuthorizationProvider>
VindraAuthorizationProvider::acquireProjectAuthorization(const Filesystem::Url &projectUrl,
                                                         QWidget *parent)
{
    // Scheme, host and port only: flows and tokens are kept per server.
    const Filesystem::Url server(extractServerUrl(projectUrl));
    QVX_LOG_INFO("", "Requesting authorization for {}", Network::loggableUrl(server));
    const std::string serverText = server.string();
    // An empty result, also after a cancel, does not end the login: the provider is then built
    // with the password flow alone.
    auto oidc = runInBackgroundOpt<OIDCConfig>("Getting login information",
                                               [serverText] { return getOIDCConfig(serverText); });
    auto provider = std::make_shared<VindraAuthorizationProvider>(serverText, std::move(oidc));
    // createDialog() reads the parent, so it is set before authorization starts.
    provider->setDialogParent(parent);
    Network::AuthorizationProvider &base = *provider;
    if (!base.acquireAuthorization(server, {}))
        return nullptr;
    return provider;
}

void VindraAuthorizationProvider::addOAuth2DeviceFlow(const Filesystem::Url &server,
                                                      Network::OAuth2::DeviceFlowConfig config)
{
    // The first flow for a server creates its entry; later ones are appended, without a check for
    // duplicates.
    m_flows[server].emplace_back(std::move(config));
}

void VindraAuthorizationProvider::addOAuth2AuthCodeFlow(
    const Filesystem::Url &server, Network::OAuth2::AuthorizationCodeFlowConfig config)
{
    m_flows[server].emplace_back(std::move(config));
}

void VindraAuthorizationProvider::addOAuth2PasswordFlow(const Filesystem::Url &server,
                                                        Network::OAuth2::PasswordFlowConfig config)
{
    m_flows[server].emplace_back(std::move(config));
}

std::vector<VindraAuthorizationProvider::Flow>
VindraAuthorizationProvider::flows(const Filesystem::Url &server) const
{
    auto it = m_flows.find(server);
    // Looks up with find() so that an unknown server gives an empty list and adds no entry.
    return it == m_flows.end() ? std::vector<Flow>{} : it->second;
}

std::unique_ptr<Network::LoginDialog>
VindraAuthorizationProvider::createDialog(const Filesystem::Url &url) const
{
    auto dialog = std::make_unique<Network::LoginDialog>(url, dialogParent());
    // The URL must equal a registered key; one that still carries a path finds nothing and gets
    // basic authorization.
    auto it = m_flows.find(url);
    if (it == m_flows.end()) {
        dialog->addBasicAuthorization();
        return dialog;
    }
    // Flows reach the dialog in the order they were registered. The last branch takes whatever is
    // neither device nor code flow as a password flow, so a new kind of flow needs its own branch
    // before it, or std::get throws.
    for (const Flow &flow : it->second) {
        if (const auto *device = std::get_if<Network::OAuth2::DeviceFlowConfig>(&flow))
            dialog->addOAuth2DeviceFlow(*device);
        else if (const auto *code
                 = std::get_if<Network::OAuth2::AuthorizationCodeFlowConfig>(&flow))
            dialog->addOAuth2AuthCodeFlow(*code);
        else
            dialog->addOAuth2PasswordFlow(std::get<Network::OAuth2::PasswordFlowConfig>(flow));
    }
    return dialog;
}

bool VindraAuthorizationProvider::refreshAuthorization(const Filesystem::Url &url, int httpStatus)
{
    const std::string server = extractServerUrl(url);
    // Both sides are reduced to the server, so differing paths still match; another server's URL
    // is left to the base class.
    if (server != extractServerUrl(Filesystem::Url(m_server)))
        return QtAuthorizationProvider::refreshAuthorization(url, httpStatus);
    // The grant's request goes out without the store's lock, and only once for callers that
    // come while it is out.
    switch (renewStoredToken(server, &Network::renewedToken)) {
    // With no stored token there is nothing to renew, so the base class takes over.
    case Renewal::NoToken:
        return QtAuthorizationProvider::refreshAuthorization(url, httpStatus);
    case Renewal::Renewed:
        return true;
    // Reports failure directly, without falling back to the base class as the case without a token
    // does.
    case Renewal::Erased:
        return false;
    }
    return false;
}

}  // namespace Quarvex
