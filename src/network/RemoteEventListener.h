#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Net/HttpStatus.h>

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// One change event of a server project.
struct RemoteEvent
{
    int timestamp = 0;   ///< Always above 0.
    QJsonObject object;  ///< The whole event as sent, "timestamp" included.
};

/// Follows a server project's event stream on its own thread by long-polling "<project>/events"
/// and emits every event as eventReceived() on that thread; connect it queued so the events reach
/// the receiver's thread in order. Constructed, driven and destroyed on one owner thread.
class RemoteEventListener : public QObject
{
    Q_OBJECT

public:
    /// Asks for events newer than `timepoint` first.
    RemoteEventListener(std::string projectUrl, int timepoint);
    ~RemoteEventListener() override;

    /// Replaces the provider of the polls' Authorization header; without one none is sent.
    void setAuthProvider(std::shared_ptr<AuthorizationProvider> provider);
    /// Starts the polling thread unless it runs.
    void start();
    /// Aborts the open poll, waits for the thread to end; nothing when it does not run.
    void stop();
    /// Whether the polling thread runs (owner thread).
    bool isRunning() const { return m_thread.joinable(); }

Q_SIGNALS:
    /// Emitted on the listener's thread, in the order of the stream.
    void eventReceived(int timestamp, QJsonObject event);

private:
    void run();

    std::mutex m_providerMutex;
    std::shared_ptr<AuthorizationProvider> m_authProvider;
    std::atomic<bool> m_stopRequested{false};
    std::string m_projectUrl;
    int m_timepoint = 0;  ///< Touched only by the loop while it runs.
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnded;
    std::thread m_thread;
};

/// The project's events newer than `timepoint`; nothing when the request failed. A blocking query
/// lets the server hold the request until there are events. Elements that are not objects or
/// have no positive "timestamp" are logged and skipped.
std::optional<std::vector<RemoteEvent>> queryProjectEvents(const Filesystem::Url &projectUrl,
                                                           int timepoint, bool blocking,
                                                           AuthorizationProvider &provider,
                                                           Progress::Task *task);
/// The newest event timestamp of the project (0 for a body that is no number), or the status of
/// the failed request.
Utils::Expected<int, HttpStatus> queryLatestProjectEventTimestamp(const Filesystem::Url &projectUrl,
                                                                  AuthorizationProvider &provider);

}  // namespace Quarvex::Network
