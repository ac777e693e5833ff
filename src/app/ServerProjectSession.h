#pragma once

#include "app/TokenRefresh.h"

#include <QJsonObject>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace Quarvex {
class AfterWorkerWaits;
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
///
/// An event that arrives while this thread waits on a worker (a load's lock, a save, an import),
/// or while a question asked in the middle of an operation is up (the save-failure question, a
/// tool's or the database page's question, the settings dialog until its change is sent), is
/// held back with those after it: the code that waits refers to the dataset, its record and
/// layers, which an event may delete. They are applied in order once that code has returned to
/// the event loop.
class ServerProjectSession final
{
public:
    /// Starts following the server's events at once. `closeProject` runs when the user refuses
    /// to log in again; `outOfStep` gets the reason when an event could not be applied (the
    /// project's own out-of-step notice covers the events it understands but cannot follow).
    /// `loadedDeleted` gets the name of the loaded dataset when an event held back during a
    /// wait deleted it: the dataset being opened or saved is gone.
    ServerProjectSession(Project &project, std::function<void()> closeProject,
                         std::function<void(const std::string &reason)> outOfStep,
                         TokenRefresh::Clock now = {},
                         std::function<void(const QString &name)> loadedDeleted = {});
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
    /// Forgets the events held back and not applied yet: the project is about to be closed and
    /// opened again from the server, which then shows their changes.
    void dropHeldEvents();

    Network::RemoteEventListener &eventListener() const { return *m_listener; }
    const TokenRefresh &tokenRefresh() const { return m_tokenRefresh; }
    TokenRefresh &tokenRefresh() { return m_tokenRefresh; }

    /// Events received but not applied yet, held back by a worker wait or a question
    /// (GUI thread).
    std::size_t heldEvents() const { return m_held.size(); }

private:
    void receive(int timestamp, const QJsonObject &event);
    void applyHeld();
    void apply(int timestamp, const QJsonObject &event);

    Project &m_project;
    std::function<void(const std::string &)> m_outOfStep;
    std::function<void(const QString &)> m_loadedDeleted;
    struct Received
    {
        int timestamp = 0;
        QJsonObject event;
        bool heldBack = false;  ///< Arrived during a wait, or behind an event that did.
    };
    std::deque<Received> m_held;
    /// Set while held events are applied: one applied meanwhile would overtake the one before.
    bool m_applyingHeld = false;
    std::unique_ptr<AfterWorkerWaits> m_afterWaits;
    std::unique_ptr<Network::RemoteEventListener> m_listener;
    TokenRefresh m_tokenRefresh;
};

}  // namespace Quarvex::Vindra
