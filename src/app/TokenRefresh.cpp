#include "app/TokenRefresh.h"

#include "app/MainWindowText.h"
#include "app/StartupSteps.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AuthorizationProvider.h>

#include <chrono>

namespace Quarvex::Vindra {

TokenRefresh::TokenRefresh(std::string projectAddress, std::function<void()> closeProject,
                           Clock now)
    : m_address(std::move(projectAddress))
    , m_closeProject(std::move(closeProject))
    , m_now(std::move(now))
{
    if (!m_now)
        m_now = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        };
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TokenRefresh::renew);
}

TokenRefresh::~TokenRefresh() = default;

void TokenRefresh::setProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    m_timer.stop();
    m_provider = std::move(provider);
    const auto token
        = m_provider ? m_provider->accessToken(Filesystem::Url(m_address)) : std::nullopt;
    if (!token) {
        QVX_LOG_WARN(kLogCategory, "Project AuthorizationProvider does not use an access token, "
                                   "so it cannot be refreshed automatically.");
        return;
    }
    m_timer.setInterval(
        tokenRefreshIntervalMs(std::chrono::milliseconds(token->expiresAt - m_now())));
    m_timer.start();
}

void TokenRefresh::renew()
{
    if (!m_provider)
        return;
    QVX_LOG_DEBUG(kLogCategory, "Refreshing access token");
    const Filesystem::Url address(m_address);
    if (m_provider->refreshAuthorization(address, 0))
        return;
    QVX_LOG_INFO(kLogCategory,
                 "Could not refresh token automatically, user needs to login again manually");
    if (m_provider->acquireAuthorization(address, "The session expired. Please login again."))
        return;
    m_closeProject();
}

}  // namespace Quarvex::Vindra
