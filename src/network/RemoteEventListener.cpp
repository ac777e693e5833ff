/*
 * Long-polls a project's event stream on a dedicated thread and also offers single queries for its
 * events and latest timestamp. start() launches run(), which repeatedly copies the provider, calls
 * queryEvents(), advances m_timepoint and emits what arrived; that timepoint goes into the next
 * request. stop() sets m_stopRequested, which the progress object turns into a cancelled transfer
 * and which also ends the pause after a failure, then joins the thread. m_providerMutex guards the
 * provider, m_pauseMutex the wait between retries.
 */
#include "network/RemoteEventListener.h"

#include "common/JsonText.h"
#include "network/Network.h"
#include "network/TransportInternal.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Core/Url.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>

namespace Quarvex::Network {

namespace {

// Waited after a failed poll; without it an unreachable server would be asked again in a tight
// loop.
constexpr auto kRetryPause = std::chrono::seconds(1);

QByteArray bytesOf(const std::vector<uint8_t> &body)
{
    return QByteArray(reinterpret_cast<const char *>(body.data()), static_cast<int>(body.size()));
}

// `provider` may be null: then no Authorization header is sent.
std::optional<std::vector<RemoteEvent>> queryEvents(const Filesystem::Url &projectUrl,
                                                    int timepoint, bool blocking,
                                                    AuthorizationProvider *provider,
                                                    Progress::Task *task)
{
    // Timepoint 7 with `blocking` set gives "/events?blocking=true&timepoint=7" after the
    // project's address.
    const std::string url
        = projectUrl.string() + "/events?blocking="
          + Filesystem::Url::percentEncoded(blocking ? "true" : "false", "&=#+")
          + "&timepoint=" + Filesystem::Url::percentEncoded(std::to_string(timepoint), "&=#+");
    QVX_LOG_DEBUG("", "{}{}",
                  blocking ? "Blocking request for events newer than "
                           : "Non-blocking request for events newer than ",
                  timepoint);
    Internal::RequestOptions options;
    // A long poll gets neither stall bounds nor a request deadline, which would otherwise end a
    // poll the server holds open while nothing happens.
    options.longPoll = blocking;
    // Lowers the thread's response limit for as long as it lives, so it must be declared before
    // the request.
    const JsonResponseLimit jsonLimit;
    const Response response
        = Internal::blockingRequestInternal(url, provider, RequestType::Get, ContentType::None,
                                            ByteBufferView(), nullptr, true, task, options);
    // An empty optional means failure, an empty vector a successful answer without events; run()
    // pauses only for the former.
    if (!isSuccessStatus(response.status))
        return std::nullopt;

    std::vector<RemoteEvent> events;
    for (const QJsonValue &element : Utils::jsonDocument(bytesOf(response.body)).array()) {
        if (!element.isObject()) {
            QVX_LOG_ERROR("", "Event is not a json object");
            continue;
        }
        const QJsonObject object = element.toObject();
        const QJsonValue stamp = object.value(QStringLiteral("timestamp"));
        // toInt() falls back to -1 for a fraction, so 12.5 is rejected below just as a missing or
        // textual timestamp is.
        const int timestamp = stamp.isDouble() ? stamp.toInt(-1) : -1;
        if (timestamp <= 0) {
            QVX_LOG_ERROR("", "Invalid event timestamp");
            continue;
        }
        events.push_back({timestamp, object});
    }
    return events;
}

// Cancels the loop's task at its next update once a stop is requested, which makes the
// transport abort the open poll.
class ListenerProgress final : public Progress
{
public:
    explicit ListenerProgress(const std::atomic<bool> &stopRequested)
        : m_stopRequested(stopRequested)
    {
    }

protected:
    void onTaskAdded(Task *task) override { m_task = task; }
    void onTaskUpdated(Task *task) override
    {
        // The transfer's progress callback updates the task and then reads its cancel flag, so
        // setting the flag here aborts that same transfer.
        if (m_task == task && m_stopRequested.load())
            task->setWasCanceled(true);
    }
    // The task is created, updated and removed on the loop's thread alone.
    bool onTaskRequestsThreadSafety(Task *) override { return false; }
    void onTaskRemoved(Task *task) override
    {
        if (m_task == task)
            m_task = nullptr;
    }

private:
    Task *m_task = nullptr;
    // Refers to the listener's own flag, which outlives this object because stop() joins the
    // thread before the listener's members go.
    const std::atomic<bool> &m_stopRequested;
};

}  // namespace

RemoteEventListener::RemoteEventListener(std::string projectUrl, int timepoint)
    : m_projectUrl(std::move(projectUrl))
    , m_timepoint(timepoint)
{
}

RemoteEventListener::~RemoteEventListener()
{
    // Destroying a std::thread that is still joinable terminates the program, and the loop uses
    // the members until it ends.
    stop();
}

void RemoteEventListener::setAuthProvider(std::shared_ptr<AuthorizationProvider> provider)
{
    // A poll already open keeps the provider it started with; the new one serves from the next
    // poll on.
    std::lock_guard lock(m_providerMutex);
    m_authProvider = std::move(provider);
}

void RemoteEventListener::start()
{
    if (m_thread.joinable())
        return;
    // Must precede the new thread: a flag left from an earlier stop() would end the loop after its
    // first poll. m_timepoint is kept, so a restart resumes where the last loop stopped.
    m_stopRequested = false;
    m_thread = std::thread([this] { run(); });
}

void RemoteEventListener::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // Setting the flag under the mutex keeps it from slipping in between the loop's check and
        // its sleep, where the notification would be lost and stop() would wait out the pause.
        std::lock_guard lock(m_pauseMutex);
        m_stopRequested = true;
    }
    m_pauseEnded.notify_all();
    // Joined with m_pauseMutex released, since the waiting loop needs it to wake. A slot running
    // directly on the listener's thread must not call stop(): a thread cannot join itself.
    m_thread.join();
}

void RemoteEventListener::run()
{
    Threading::setCurrentThreadName("RemoteListener");
    // Requests are refused on a thread that has not called this; each poll would then fail with
    // status 0.
    initManager();
    {
        // Declared before the task so that it is destroyed after it; the enclosing block ends both
        // before deinitManager().
        ListenerProgress progress(m_stopRequested);
        std::unique_ptr<Progress::Task> task = progress.addTask(0, std::string());
        const Filesystem::Url projectUrl(m_projectUrl);
        while (true) {
            std::shared_ptr<AuthorizationProvider> provider;
            {
                // Held just for the copy, otherwise setAuthProvider() would block as long as a
                // poll stays open. The copied pointer keeps the provider alive during the request.
                std::lock_guard lock(m_providerMutex);
                provider = m_authProvider;
            }
            std::optional<std::vector<RemoteEvent>> events;
            // An exception leaving the thread function would terminate the program; a caught one
            // leaves `events` empty and leads to the pause.
            try {
                events = queryEvents(projectUrl, m_timepoint, true, provider.get(), task.get());
            } catch (const std::exception &e) {
                QVX_LOG_ERROR("RemoteEventListener", "Polling events failed: {}", e.what());
            }
            // Comes before the events are used: an answer that arrives after the stop is dropped
            // without advancing m_timepoint, so a restarted loop asks for it again.
            if (m_stopRequested.load())
                break;
            if (events) {
                // From timepoint 5, events stamped 7 and 6 are emitted in that order and leave
                // m_timepoint at 7.
                for (const RemoteEvent &event : *events) {
                    // The largest timestamp seen: one skipped or missing event must not make
                    // every later poll ask for the same events again.
                    m_timepoint = std::max(m_timepoint, event.timestamp);
                    Q_EMIT eventReceived(event.timestamp, event.object);
                }
                continue;
            }
            std::unique_lock lock(m_pauseMutex);
            // Returns the predicate's value: true as soon as a stop is requested, false when the
            // pause has passed and the poll is to be retried.
            if (m_pauseEnded.wait_for(lock, kRetryPause, [this] { return m_stopRequested.load(); }))
                break;
        }
        QVX_LOG_INFO("RemoteEventListener", "Ending 'events' loop");
    }
    // Frees the transfer handle of this thread, so it has to run here and after the last request.
    deinitManager();
}

std::optional<std::vector<RemoteEvent>> queryProjectEvents(const Filesystem::Url &projectUrl,
                                                           int timepoint, bool blocking,
                                                           AuthorizationProvider &provider,
                                                           Progress::Task *task)
{
    return queryEvents(projectUrl, timepoint, blocking, &provider, task);
}

Utils::Expected<int, HttpStatus> queryLatestProjectEventTimestamp(const Filesystem::Url &projectUrl,
                                                                  AuthorizationProvider &provider)
{
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(
        Filesystem::Url(projectUrl.string() + "/latest_event_timestamp"), provider,
        RequestType::Get, ContentType::None, ByteBufferView(), true, nullptr);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(response.status);
    bool ok = false;
    // The body is plain text: " 42\n" gives 42, while "abc" or a number beyond the int range
    // clears `ok` and gives 0.
    const int timestamp = QString::fromUtf8(bytesOf(response.body)).trimmed().toInt(&ok);
    return ok ? timestamp : 0;
}

}  // namespace Quarvex::Network
