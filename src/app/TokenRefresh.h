#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Quarvex::Network {
class AuthorizationProvider;
}

namespace Quarvex::Vindra {

/// Renews the access token of an open server project ahead of its expiry. The renewal's request
/// goes out on a worker, so a slow token endpoint never holds up the window; when it fails the
/// user is asked to log in again (on this thread), and a refused login closes the project.
/// GUI thread.
class TokenRefresh final : public QObject
{
    Q_OBJECT
public:
    /// Milliseconds since the epoch.
    using Clock = std::function<int64_t()>;

    TokenRefresh(std::string projectAddress, std::function<void()> closeProject, Clock now = {});
    ~TokenRefresh() override;

    /// Stops the renewal and schedules it anew for this provider's token; a provider without a
    /// token (or none) is logged and leaves the renewal stopped.
    void setProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    /// One renewal, as the timer runs it: starts the request and returns; nothing while one is
    /// out.
    void renew();

    bool active() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }
    /// Whether a renewal's request is out.
    bool renewing() const { return m_renewing; }

private:
    /// The worker's answer, on this thread.
    void renewed(const std::shared_ptr<Network::AuthorizationProvider> &provider, bool succeeded);

    std::string m_address;
    std::function<void()> m_closeProject;
    Clock m_now;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;
    QTimer m_timer;
    bool m_renewing = false;
    /// Read on this thread by the worker's answer, which finds out so that the object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace Quarvex::Vindra
