/*
 * Keeps a project's access token renewed from a repeating timer. setProvider() derives the
 * interval from the token's expiry, each timeout runs renew(), which sends the request on a
 * worker, and renewed() takes the answer back on the object's thread. A failed renewal leads to a
 * login there, and a refused login to the close callback. m_renewing spans this whole path, so
 * renewals never overlap.
 */
#include "app/TokenRefresh.h"

#include "app/MainWindowText.h"
#include "app/StartupSteps.h"
#include "common/BackgroundRun.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AuthorizationProvider.h>

#include <QCoreApplication>

#include <chrono>
#include <exception>

namespace Quarvex::Vindra {

TokenRefresh::TokenRefresh(std::string projectAddress, std::function<void()> closeProject,
                           Clock now)
    : m_address(std::move(projectAddress))
    , m_closeProject(std::move(closeProject))
    , m_now(std::move(now))
{
    // Uses the wall clock in epoch milliseconds, because its value is subtracted from the token's
    // expiry time.
    if (!m_now)
        m_now = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        };
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TokenRefresh::renew);
}

TokenRefresh::~TokenRefresh()
{
    *m_alive = false;
}

void TokenRefresh::setProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    // Stopped first, so the early return below leaves no timer running for the previous provider.
    m_timer.stop();
    m_provider = std::move(provider);
    const auto token
        = m_provider ? m_provider->accessToken(Filesystem::Url(m_address)) : std::nullopt;
    if (!token) {
        QVX_LOG_WARN(kLogCategory, "Project AuthorizationProvider does not use an access token, "
                                   "so it cannot be refreshed automatically.");
        return;
    }
    // The remaining lifetime is passed on: an expiry at 1,000,000 with the clock at 400,000 gives
    // 600,000 ms.
    m_timer.setInterval(
        tokenRefreshIntervalMs(std::chrono::milliseconds(token->expiresAt - m_now())));
    m_timer.start();
}

void TokenRefresh::renew()
{
    if (!m_provider || m_renewing)
        return;
    QVX_LOG_DEBUG(kLogCategory, "Refreshing access token");
    m_renewing = true;
    // The provider sends the grant without holding its token store, and only once for the
    // requests of other threads that find the same expiring token meanwhile.
    std::shared_ptr<Network::AuthorizationProvider> provider = m_provider;
    runOnWorker<bool>(
        this,
        [provider, address = m_address] {
            // An exception becomes false, so it leads to the login just as a refused renewal does.
            try {
                return provider->refreshAuthorization(Filesystem::Url(address), 0);
            } catch (const std::exception &error) {
                QVX_LOG_ERROR(kLogCategory, "Could not refresh token: {}", error.what());
            }
            return false;
        },
        [this, provider](bool succeeded) { renewed(provider, succeeded); });
}

void TokenRefresh::renewed(const std::shared_ptr<Network::AuthorizationProvider> &provider,
                           bool succeeded)
{
    // An answer for a provider replaced meanwhile is dropped, so its failure prompts no login for
    // the new one.
    if (succeeded || provider != m_provider) {
        m_renewing = false;
        return;
    }
    QVX_LOG_INFO(kLogCategory,
                 "Could not refresh token automatically, user needs to login again manually");
    // Still renewing while the login window is up: the timer starts no second login meanwhile.
    const std::shared_ptr<bool> alive = m_alive;
    // The login window of the server offers the login methods registered for it.
    const bool loggedIn = m_provider->acquireAuthorization(
        Filesystem::Url(
            Network::AuthorizationProvider::extractServerUrl(Filesystem::Url(m_address))),
        "The session expired. Please login again.");
    // The object may be destroyed while the login is up; the local copy of the flag outlives it,
    // and no member may be touched then.
    if (!*alive)
        return;
    m_renewing = false;
    if (!loggedIn)
        m_closeProject();
}

}  // namespace Quarvex::Vindra
