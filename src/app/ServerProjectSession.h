#pragma once

#include "app/TokenRefresh.h"

#include <functional>
#include <memory>
#include <string>

namespace Quarvex {
class Project;
namespace Network {
class AuthorizationProvider;
class RemoteEventListener;
}  // namespace Network
}  // namespace Quarvex

namespace Quarvex::Vindra {

/// What keeps an open server project in step with its server while a window shows it: the
/// listener whose change events are applied to the project on this thread, in the order they
/// arrived, and the renewal of the access token. Local projects have none. GUI thread.
class ServerProjectSession final
{
public:
    /// Starts following the server's events at once. `closeProject` runs when the user refuses
    /// to log in again; `outOfStep` gets the reason when an event could not be applied (the
    /// project's own out-of-step notice covers the events it understands but cannot follow).
    ServerProjectSession(Project &project, std::function<void()> closeProject,
                         std::function<void(const std::string &reason)> outOfStep,
                         TokenRefresh::Clock now = {});
    /// Stops the listener: no event reaches the project afterwards.
    ~ServerProjectSession();
    ServerProjectSession(const ServerProjectSession &) = delete;
    ServerProjectSession &operator=(const ServerProjectSession &) = delete;

    /// The provider of the listener's requests and of the token renewal, which it schedules anew.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    /// Stops following the server (while the project is changed on the server, or closes).
    void stopListening();
    /// Follows the server again after stopListening().
    void resumeListening();

    Network::RemoteEventListener &eventListener() const { return *m_listener; }
    const TokenRefresh &tokenRefresh() const { return m_tokenRefresh; }
    TokenRefresh &tokenRefresh() { return m_tokenRefresh; }

private:
    void apply(int timestamp, const QJsonObject &event);

    Project &m_project;
    std::function<void(const std::string &)> m_outOfStep;
    std::unique_ptr<Network::RemoteEventListener> m_listener;
    TokenRefresh m_tokenRefresh;
};

}  // namespace Quarvex::Vindra
