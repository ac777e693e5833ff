/*
 * Runs the event listener against a fake server and checks what it delivers, what it asks for and
 * how it stops. The listener polls on a thread of its own and emits events, which a queued
 * connection carries to the test thread, where the fixture records them. The tests must therefore
 * run the event loop before they look at the records. The requests kept by the server show the
 * timepoint and the authorization of each poll. The direct queries and the teardown of the server
 * itself are tested at the end.
 */
#include "network/RemoteEventListener.h"

#include "NetworkTestSupport.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;
using Quarvex::Testing::HttpRequest;
using Quarvex::Testing::LogCapture;

constexpr int kProject = 3;
// An upper bound for waits that should succeed; a passing test normally does not use it up.
constexpr int kWaitMs = 10000;

// One delivered event, with the thread check taken at the moment of delivery, since it cannot be
// made afterwards.
struct Received
{
    int timestamp;
    QString kind;
    bool onOwnerThread;
};

class RemoteEventListenerTest : public Testing::NetworkTest
{
protected:
    RemoteEventListenerTest()
        : m_listener(m_server.projectUrl(kProject), 0)
    {
        // Queued, as the main window connects it: events are handled on this (the owner's) thread.
        QObject::connect(
            &m_listener, &RemoteEventListener::eventReceived, &m_receiver,
            [this](int timestamp, const QJsonObject &event) {
                // Runs while the test thread processes events, so m_received needs no lock.
                m_received.push_back({timestamp, event.value(QStringLiteral("kind")).toString(),
                                      QThread::currentThread() == m_receiver.thread()});
            },
            Qt::QueuedConnection);
    }
    // Stops the polling while the server and the records still exist, before any member is
    // destroyed.
    ~RemoteEventListenerTest() override { m_listener.stop(); }

    // Waits by running the event loop, without which the queued events would not arrive. Returns
    // false when fewer than count events came in time.
    bool waitForEvents(size_t count)
    {
        return QTest::qWaitFor([&] { return m_received.size() >= count; }, kWaitMs);
    }
    std::vector<int> timestamps() const
    {
        std::vector<int> out;
        for (const Received &r : m_received)
            out.push_back(r.timestamp);
        return out;
    }
    std::vector<HttpRequest> polls() const
    {
        return m_server.requests("GET", "/api/v1/projects/3/events");
    }
    // The token is stored for the server's base address, under which the addresses polled here
    // lie.
    std::shared_ptr<StaticAuthorizationProvider> providerWith(const std::string &token) const
    {
        auto provider = std::make_shared<StaticAuthorizationProvider>();
        provider->addAuthorization(m_server.baseUrl(), token);
        return provider;
    }

    // The order matters: the listener takes its address from the server, so it is declared after
    // it, and being last it is destroyed first.
    FakeAnnotationServer m_server;
    QObject m_receiver;
    std::vector<Received> m_received;
    RemoteEventListener m_listener;
};

TEST_F(RemoteEventListenerTest, DeliversEventsInOrderOnTheOwnerThread)
{
    for (const char *kind : {"a", "b", "c"})
        m_server.pushEvent(kProject, {{"kind", kind}});
    m_listener.start();
    ASSERT_TRUE(waitForEvents(3));

    // With the next poll already held open, "d" has to arrive through a waiting request. The first
    // three events were there before the listener started.
    ASSERT_TRUE(m_server.waitForOpenPolls(1));
    m_server.pushEvent(kProject, {{"kind", "d"}});
    ASSERT_TRUE(waitForEvents(4));

    EXPECT_EQ(timestamps(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(m_received[3].kind, "d");
    for (const Received &r : m_received)
        EXPECT_TRUE(r.onOwnerThread);
    // The second poll asks from 3, the highest timestamp of the first answer, so events 1 to 3 are
    // not sent again.
    const auto requests = polls();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "blocking=true&timepoint=0");
    EXPECT_EQ(requests[1].query, "blocking=true&timepoint=3");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(RemoteEventListenerTest, MalformedElementsAreLoggedSkippedAndNotAskedForAgain)
{
    LogCapture log(Log::Error);
    // Poll 1: an object instead of a list. Poll 2: a broken list. Later polls are held open.
    auto served = std::make_shared<std::atomic<int>>(0);
    // The handler runs on the server's side, so the counter is atomic, and shared ownership keeps
    // it alive for as long as the handler is.
    m_server.on("GET", "/api/v1/projects/(\\d+)/events", [this, served](const HttpRequest &) {
        switch ((*served)++) {
        case 0:
            return HttpReply::json(R"({"timestamp":1})");
        case 1:
            return HttpReply::json(R"([{"kind":"x"}, 5, {"timestamp":6,"kind":"y"}])");
        default:
            // The condition never holds, so this only keeps the poll open until the time runs out
            // and no further polls follow meanwhile.
            m_server.waitUntil([] { return false; }, std::chrono::milliseconds(kWaitMs));
            return HttpReply::json("[]");
        }
    });
    m_listener.start();
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(m_server.waitForRequestCount(3));
    m_listener.stop();

    // Of the three elements in the second answer only the last has a timestamp and is an object,
    // so 6 is the one event delivered.
    EXPECT_EQ(timestamps(), std::vector<int>{6});
    EXPECT_TRUE(log.contains(Log::Error, "", "Invalid event timestamp"));
    EXPECT_TRUE(log.contains(Log::Error, "", "Event is not a json object"));
    const auto requests = polls();
    // The third poll goes on from 6, which moves past the broken elements as well.
    EXPECT_EQ(requests[2].param("timepoint"), "6");
}

TEST_F(RemoteEventListenerTest, UnauthorizedPollsRetryUntilAProviderIsSet)
{
    m_server.requireToken(std::string("tok"));
    m_server.pushEvent(kProject, {{"kind", "a"}});
    m_listener.start();
    ASSERT_TRUE(m_server.waitForRequestCount(2));  // refused, paused, refused again
    EXPECT_TRUE(m_received.empty());

    // Set while the listener is running: a later poll has to pick up the provider without a
    // restart.
    m_listener.setAuthProvider(providerWith("tok"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(timestamps(), std::vector<int>{1});
    const auto requests = polls();
    EXPECT_FALSE(requests.front().header("Authorization"));
    // How many polls were refused before the token was set depends on timing, so the whole list is
    // searched instead of one position.
    bool authorised = false;
    for (const HttpRequest &r : requests)
        authorised = authorised || r.header("Authorization") == "Bearer tok";
    EXPECT_TRUE(authorised);
}

TEST_F(RemoteEventListenerTest, StopDuringAnOpenPollReturnsPromptly)
{
    // The server would answer the open poll only after a minute; a stop that waited for the
    // answer instead of aborting the poll takes that long.
    m_server.setPollHold(std::chrono::seconds(60));
    m_listener.start();
    m_listener.start();  // a second start runs no second thread
    ASSERT_TRUE(m_server.waitForOpenPolls(1));

    // Stopped on another thread, so that the test can put a bound on the wait instead of blocking
    // in stop() itself.
    auto stopped = std::async(std::launch::async, [&] { m_listener.stop(); });
    // The abort normally lands within about a second; the bound is half the server's hold, so
    // that a slow machine does not fail it and a stop that waits for the answer still does.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Pushed after the stop. Processing events would bring out a delivery still queued, and the
    // single poll shows that neither a second thread nor a further request was at work.
    m_server.pushEvent(kProject, {{"kind", "late"}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_received.empty());
    EXPECT_EQ(polls().size(), 1u);

    // Restarting goes on from the same timepoint and delivers the event exactly once.
    m_listener.start();
    ASSERT_TRUE(waitForEvents(1));
    // Stopping and then processing events once more brings out a second delivery, if there was
    // one, before the list is compared.
    m_listener.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(timestamps(), std::vector<int>{1});
}

TEST_F(RemoteEventListenerTest, StopWithoutStartReturnsAtOnce)
{
    // A listener of its own that is never started, so the request count must stay at 0.
    RemoteEventListener idle(m_server.projectUrl(kProject), 0);
    idle.stop();
    EXPECT_EQ(m_server.requestCount(), 0u);
}

TEST_F(RemoteEventListenerTest, NonBlockingQueryAndLatestTimestamp)
{
    StaticAuthorizationProvider provider;
    const Filesystem::Url project(m_server.projectUrl(kProject));
    m_server.pushEvent(kProject, {{"kind", "a"}});
    m_server.pushEvent(kProject, {{"kind", "b"}});

    // The timepoint is exclusive: of the events 1 and 2, asking from 1 returns just 2.
    const auto events = queryProjectEvents(project, 1, false, provider, nullptr);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().timestamp, 2);
    EXPECT_EQ(events->front().object.value("kind").toString(), "b");
    EXPECT_EQ(polls().back().query, "blocking=false&timepoint=1");

    struct Case
    {
        const char *name;
        HttpReply reply;
        Utils::Expected<int, HttpStatus> expected;
    };
    // Text that is no number reads as 0 and not as a failure; an error status is passed on as the
    // error.
    const Case cases[] = {
        {"number", HttpReply::text("42"), 42},
        {"not_a_number", HttpReply::text("soon"), 0},
        {"not_found", HttpReply::json(R"({"detail":"Not Found"})", 404),
         Utils::makeUnexpected(404)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reply("GET", "/api/v1/projects/3/latest_event_timestamp", c.reply);
        const auto latest = queryLatestProjectEventTimestamp(project, provider);
        // Both sides must agree on success before either the value or the error is read.
        ASSERT_EQ(latest.has_value(), c.expected.has_value());
        if (latest)
            EXPECT_EQ(*latest, *c.expected);
        else
            EXPECT_EQ(latest.error(), c.expected.error());
    }
    m_server.reply("GET", "/api/v1/projects/3/events", HttpReply::json("{}", 500));
    EXPECT_FALSE(queryProjectEvents(project, 0, false, provider, nullptr));
}

// The server's handlers read its event lists; destroying it while polls wait must end them
// before those lists go (the sanitizer builds report the use after free otherwise).
TEST(FakeAnnotationServerTeardown, OpenPollsEndBeforeTheServerStateIsDestroyed)
{
    // This test has no fixture to do the set-up for it.
    Testing::initCurlOnce();
    auto server = std::make_unique<FakeAnnotationServer>();
    server->pushEvent(kProject, {{"kind", "a"}});
    // The one event has timestamp 1, so asking from 1 finds nothing newer and the server holds the
    // poll open.
    const std::string url = server->projectUrl(kProject) + "/events?blocking=true&timepoint=1";
    std::vector<std::future<HttpStatus>> polls;
    for (int i = 0; i < 3; ++i) {
        polls.push_back(std::async(std::launch::async, [url] {
            // Each thread that sends requests takes and releases its own transfer handle, as the
            // fixture does for the test thread.
            initManager();
            const HttpStatus status = blockingGetRequest(Filesystem::Url(url), nullptr).status;
            deinitManager();
            return status;
        }));
    }
    // The server may go only once all three polls are waiting; a later one would not test the
    // teardown.
    ASSERT_TRUE(server->waitForOpenPolls(3));
    server.reset();
    for (auto &poll : polls) {
        const HttpStatus status = poll.get();
        // A poll may end with an answer or with a broken connection, which is reported as 500.
        // What counts is that get() returns at all.
        EXPECT_TRUE(status == 200 || status == 500) << status;
    }
}

}  // namespace
}  // namespace Quarvex::Network
