/*
 * Runs the server check against a fake annotation server and compares the resulting state and
 * user-facing text. A table of canned replies drives one parameterized test: each row programs the
 * info endpoint, calls checkServer once and inspects the request the server recorded. The fixture
 * tests after it read the same endpoint through getServerInfo and getServerVersion, then run the
 * check in the background with an event loop and a Progress. Replies have to be registered before
 * the call under test.
 */
#include "NetworkTestSupport.h"
#include "network/ServerInfo.h"
#include "network/ServerStatus.h"

#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QTimer>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;

// The text ends in "client version ." because the matching reply has no recommend_client_version,
// and nothing is put in its place.
const char *const kOldServerMessage
    = "The server version is too old for this client. The following features will not be "
      "functional or broken:\n\n- The server does not support uploading files other than "
      "QuarvexFiles (.qvf)\n\nPlease update your server. The current server version works best "
      "with client version .";
// Expected for the warnings ["","A"]: the empty entry yields no list item, so "- A" stands alone,
// and 4.7 comes from recommend_client_version.
const char *const kNewServerMessage
    = "The server version is too new for this client. The following features will not be "
      "functional or broken:\n\n- A\n\nPlease update your client. The current server version works "
      "best with client version 4.7.";
// The warning "A" in the matching reply does not show up here: for an incompatible version the
// feature list is left out.
const char *const kTooHighMessage
    = "The server version is too new for this client. This client is only compatible with server "
      "version 1.0. Please update your client.";
const char *const kTooLowMessage
    = "The server version is too old for this client. This client is only compatible with server "
      "version 1.0. Please downgrade your client or contact your server administrator to update "
      "the server.";

struct CheckCase
{
    const char *name;
    int httpStatus;  ///< 0: no server listens at the address.
    const char *body;
    int state;
    const char *message;  ///< "{url}" stands for the server address.
};

class ServerCheck : public Testing::NetworkTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(ServerCheck, StateAndMessage)
{
    const CheckCase &c = GetParam();
    std::string url;
    // Held by pointer so that the no_server row can destroy it before the check. The address is
    // copied out first, as it cannot be asked for afterwards.
    auto server = std::make_unique<FakeAnnotationServer>();
    url = server->baseUrl();
    if (c.httpStatus == 0)
        server.reset();
    else
        server->reply("GET", "/api/v1/info", HttpReply::json(c.body, c.httpStatus));

    const ServerStatus status = checkServer(Filesystem::Url(url), nullptr);

    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.message, String::replaceAllCopy(c.message, "{url}", url));
    if (server) {
        // Stops here on a wrong count, since front() on an empty list is undefined. The next line
        // compares the whole query, so an additional parameter would fail too.
        ASSERT_EQ(server->requestCount(), 1u);
        EXPECT_EQ(server->requests().front().query, "client_version=4.5");
    }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, ServerCheck,
    ::testing::Values(
        CheckCase{"old_1_0_0_warns_about_uploads", 200,
                  R"({"name":"Vindra Server","version":"1.0.0","version_warnings":[]})", 5,
                  kOldServerMessage},
        CheckCase{"current_1_1_0", 200,
                  R"({"name":"Vindra Server","version":"1.1.0","version_warnings":[]})", 2, ""},
        CheckCase{"current_1_9_3", 200, R"({"name":"Vindra Server","version":"1.9.3"})", 2, ""},
        CheckCase{"new_with_warnings", 200,
                  R"({"name":"Vindra Server","version":"1.4.0","version_warnings":["","A"],
                      "recommend_client_version":"4.7"})",
                  5, kNewServerMessage},
        CheckCase{"major_2_incompatible", 200,
                  R"({"name":"Vindra Server","version":"2.0.0","version_warnings":["A"]})", 4,
                  kTooHighMessage},
        CheckCase{"below_1_0_incompatible", 200, R"({"name":"Vindra Server","version":"0.9.0"})", 3,
                  kTooLowMessage},
        CheckCase{"wrong_name", 200, R"({"name":"vindra server","version":"1.1.0"})", 1,
                  "Server at {url} is not an QuarvexVindra server."},
        CheckCase{"bad_version", 200, R"({"name":"Vindra Server","version":"one"})", 1,
                  "The version of the server is not valid"},
        CheckCase{"body_not_json", 200, "<html>hello</html>", 1,
                  "Server at {url} is not an QuarvexVindra server."},
        CheckCase{"http_404", 404, R"({"detail":"Not Found"})", 0, "Server unreachable at {url}."},
        CheckCase{"no_server", 0, "", 0,
                  "Server unreachable at {url}. Could not connect to 127.0.0.1."}),
    [](const auto &info) { return std::string(info.param.name); });

class ServerInfoTest : public Testing::NetworkTest
{
protected:
    FakeAnnotationServer m_server;
};

TEST_F(ServerInfoTest, ReadsIdentityAndTreatsMissingKeysAsEmpty)
{
    FakeAnnotationServer::Info info;
    info.version = "1.2.0";
    info.supportedDataSourceLoaders = {"qvf", "dicomweb"};
    m_server.setInfo(info);
    auto full = getServerInfo(Filesystem::Url(m_server.baseUrl()));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->name, "Vindra Server");
    EXPECT_EQ(full->version, "1.2.0");
    EXPECT_EQ(full->supportedDataSourceLoaders, (std::vector<std::string>{"qvf", "dicomweb"}));
    EXPECT_EQ(getServerVersion(Filesystem::Url(m_server.baseUrl())), "1.2.0");

    // Replaces the answer from setInfo for the same path. Absent keys still give a result, with an
    // empty version and an empty list.
    m_server.reply("GET", "/api/v1/info", HttpReply::json(R"({"name":"Vindra Server"})"));
    auto sparse = getServerInfo(Filesystem::Url(m_server.baseUrl()));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->version, "");
    EXPECT_TRUE(sparse->supportedDataSourceLoaders.empty());

    // The body's "down" is not passed on: the error has the status and an empty message, while
    // getServerVersion reports the failure as an empty string.
    m_server.reply("GET", "/api/v1/info", HttpReply::json(R"({"detail":"down"})", 503));
    auto failed = getServerInfo(Filesystem::Url(m_server.baseUrl()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 503);
    EXPECT_EQ(failed.error().message, "");
    EXPECT_EQ(getServerVersion(Filesystem::Url(m_server.baseUrl())), "");
}

TEST_F(ServerInfoTest, BackgroundCheckReturnsTheStatusWithoutBlockingEvents)
{
    Progress progress;
    QObject context;
    bool eventProcessed = false;
    // Fires only if events are processed on this thread, so the flag turns true only when the
    // background check keeps the event loop going while it waits.
    QTimer::singleShot(0, &context, [&] { eventProcessed = true; });

    const auto status = runCheckServerInBackground(m_server.baseUrl(), progress);

    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ServerStatus::Ok);
    EXPECT_TRUE(eventProcessed);
    EXPECT_TRUE(progress.tasks().empty());
}

TEST_F(ServerInfoTest, CancellingTheBackgroundCheckGivesNothing)
{
    HttpReply stalled = HttpReply::json("{}");
    stalled.stallAfterBytes = 0;
    m_server.reply("GET", "/api/v1/info", stalled);
    Progress progress;
    // What the dialog's cancel button does, once the check is underway.
    QTimer poll;
    // Runs on this thread, so it too depends on the check processing events. Waiting for a stalled
    // reply makes sure the request is in flight before it is cancelled.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (m_server.stalledReplies() > 0) {
            progress.setWasCanceled(true);
            poll.stop();
        }
    });
    poll.start(5);

    const auto status = runCheckServerInBackground(m_server.baseUrl(), progress);

    EXPECT_FALSE(status);
    // The timer stops only in the cancelling branch, so this shows that the cancel was issued
    // before the check returned.
    EXPECT_FALSE(poll.isActive());
}

}  // namespace
}  // namespace Quarvex::Network
