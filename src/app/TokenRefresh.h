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

/// Renews the access token of an open server project ahead of its expiry. When the renewal
/// fails the user is asked to log in again; a refused login closes the project. GUI thread.
class TokenRefresh final : public QObject
{
public:
    /// Milliseconds since the epoch.
    using Clock = std::function<int64_t()>;

    TokenRefresh(std::string projectAddress, std::function<void()> closeProject, Clock now = {});
    ~TokenRefresh() override;

    /// Stops the renewal and schedules it anew for this provider's token; a provider without a
    /// token (or none) is logged and leaves the renewal stopped.
    void setProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    /// One renewal, as the timer runs it.
    void renew();

    bool active() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }

private:
    std::string m_address;
    std::function<void()> m_closeProject;
    Clock m_now;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;
    QTimer m_timer;
};

}  // namespace Quarvex::Vindra
