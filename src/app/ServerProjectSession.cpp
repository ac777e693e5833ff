#include "app/ServerProjectSession.h"

#include "app/StartupSteps.h"
#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "project/ProjectRemoteEvents.h"

#include <Quarvex/Core/Log.h>

#include <QJsonObject>
#include <QScopeGuard>

namespace Quarvex::Vindra {

ServerProjectSession::ServerProjectSession(Project &project, std::function<void()> closeProject,
                                           std::function<void(const std::string &)> outOfStep,
                                           TokenRefresh::Clock now,
                                           std::function<void(const QString &)> loadedDeleted)
    : m_project(project)
    , m_outOfStep(std::move(outOfStep))
    , m_loadedDeleted(std::move(loadedDeleted))
    , m_listener(std::make_unique<Network::RemoteEventListener>(
          project.settings().path.toStdString(), project.latestEventTimestamp()))
    , m_tokenRefresh(project.settings().path.toStdString(), std::move(closeProject), std::move(now))
{
    // Queued, with the listener (which lives on this thread) as context: the listener emits on
    // its own thread, the project changes on this one, in the order the events arrived.
    QObject::connect(
        m_listener.get(), &Network::RemoteEventListener::eventReceived, m_listener.get(),
        [this](int timestamp, const QJsonObject &event) { receive(timestamp, event); },
        Qt::QueuedConnection);
    m_afterWaits = std::make_unique<AfterWorkerWaits>([this] { applyHeld(); });
    m_listener->start();
}

void ServerProjectSession::receive(int timestamp, const QJsonObject &event)
{
    const bool heldBack = applicationThreadWaitsOnWorker() || !m_held.empty() || m_applyingHeld;
    m_held.push_back({timestamp, event, heldBack});
    applyHeld();
}

void ServerProjectSession::applyHeld()
{
    if (m_applyingHeld)
        return;
    m_applyingHeld = true;
    const auto done = qScopeGuard([this] { m_applyingHeld = false; });
    // Checked before each event: applying one may start a wait of its own.
    while (!m_held.empty() && !applicationThreadWaitsOnWorker()) {
        const Received received = std::move(m_held.front());
        m_held.pop_front();
        const DataSet *loaded = m_project.currentDataSet();
        const QString loadedName = loaded ? loaded->descriptor().name() : QString();
        apply(received.timestamp, received.event);
        // The user was opening or saving the dataset the server deleted meanwhile.
        if (received.heldBack && loaded && !m_project.currentDataSet()
            && ProjectRemoteEvents::deletesDataset(received.event) && m_loadedDeleted)
            m_loadedDeleted(loadedName);
    }
}

ServerProjectSession::~ServerProjectSession()
{
    m_listener->stop();
}

void ServerProjectSession::apply(int timestamp, const QJsonObject &event)
{
    try {
        m_project.applyRemoteEvent(timestamp, event);
    } catch (const std::exception &e) {
        // A malformed dataset object: the event is consumed, the record stays as the server
        // described it before, and the user learns the data may be stale.
        QVX_LOG_ERROR(kLogCategory, "Could not apply the server event {}: {}", timestamp, e.what());
        if (m_outOfStep)
            m_outOfStep("An unhandled event has occured, and the data shown is no longer "
                        "synchronized to the server.");
    }
}

void ServerProjectSession::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    m_listener->setAuthProvider(provider);
    m_tokenRefresh.setProvider(std::move(provider));
}

void ServerProjectSession::stopListening()
{
    m_listener->stop();
}

void ServerProjectSession::resumeListening()
{
    m_listener->start();
}

void ServerProjectSession::dropHeldEvents()
{
    m_held.clear();
}

}  // namespace Quarvex::Vindra
