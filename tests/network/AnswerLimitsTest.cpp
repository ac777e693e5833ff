// Answers the client reads as JSON (server information and check, the login discovery and token
// grants, the project list and permissions, the event stream) are held to the JSON limit whatever
// type the server declares: a server that calls a flood a file cannot fill the memory.
#include "NetworkTestSupport.h"
#include "network/LoginConfiguration.h"
#include "network/Network.h"
#include "network/ProjectEndpoints.h"
#include "network/RemoteEventListener.h"
#include "network/ServerInfo.h"
#include "network/ServerStatus.h"

#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::HttpReply;
using Quarvex::Testing::LogCapture;
using Quarvex::Testing::LoopbackHttpServer;

constexpr uint64_t kJsonLimit = 1024;

/// More than the limit, declared as a file, and never ending: the server holds the connection
/// open after 32 KiB. Read to its end it would only fail when the stall limit ran out.
HttpReply flood(std::size_t bytes = 64 * 1024)
{
    HttpReply reply = HttpReply::text(std::string(bytes, '['));
    reply.contentType = "application/octet-stream";
    reply.stallAfterBytes = bytes / 2;
    return reply;
}

class AnswerLimitsTest : public Testing::NetworkTest
{
protected:
    void SetUp() override
    {
        Testing::NetworkTest::SetUp();
        m_previousLimit = maxJsonBodySize();
        setMaxJsonBodySize(kJsonLimit);
        // A request that is not cut off waits for the stall limit, and fails by its text.
        setStallTimeout(3);
    }
    void TearDown() override
    {
        m_server.releaseStalls();
        setStallTimeout(60);
        setMaxJsonBodySize(m_previousLimit);
        Testing::NetworkTest::TearDown();
    }

    LoopbackHttpServer m_server;
    uint64_t m_previousLimit = 0;
};

TEST_F(AnswerLimitsTest, JsonAnswersAreCutOffAtTheJsonLimitWhateverTypeTheyDeclare)
{
    const std::string server = m_server.baseUrl();
    const std::string project = server + "/api/v1/projects/7";
    for (const char *path :
         {"/api/v1/info", "/api/v1/oidc", "/api/v1/projects/", "/api/v1/projects/7/user/me",
          "/api/v1/projects/7/events", "/api/v1/projects/7/latest_event_timestamp"})
        m_server.reply("GET", path, flood());
    StaticAuthorizationProvider provider;

    const struct
    {
        const char *what;
        std::string url;  ///< of the request, as the transport logs it
        std::function<void()> request;
    } cases[] = {
        {"server information", server + "/api/v1/info",
         [&] { EXPECT_FALSE(getServerInfo(Filesystem::Url(server))); }},
        {"login discovery", server + "/api/v1/oidc", [&] { EXPECT_FALSE(getOIDCConfig(server)); }},
        {"project list", server + "/api/v1/projects/",
         [&] { EXPECT_TRUE(getProjectList(Filesystem::Url(server), provider).empty()); }},
        {"permissions", project + "/user/me",
         [&] { EXPECT_FALSE(getProjectPermissions(Filesystem::Url(project), provider, nullptr)); }},
        {"events", project + "/events",
         [&] {
             EXPECT_FALSE(
                 queryProjectEvents(Filesystem::Url(project), 0, false, provider, nullptr));
         }},
        {"latest event", project + "/latest_event_timestamp",
         [&] {
             EXPECT_FALSE(queryLatestProjectEventTimestamp(Filesystem::Url(project), provider));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(Log::Warning);
        c.request();
        bool cutOff = false;
        for (const Log::Entry &entry : log.entries())
            cutOff |= String::contains(entry.text, " exceeds the limit of 1024 bytes; the "
                                                   "transfer was aborted")
                      && String::contains(entry.text, c.url);
        EXPECT_TRUE(cutOff) << "the answer was read past the JSON limit";
    }

    // The server check says why the server cannot be used.
    const ServerStatus status = checkServer(Filesystem::Url(server), nullptr);
    EXPECT_EQ(status.state, ServerStatus::Unreachable);
    EXPECT_TRUE(String::contains(status.message,
                                 "The answer of the server is larger than the 1024 bytes this "
                                 "request can receive"))
        << status.message;

    // Files are no JSON answers: the general limit applies to them.
    m_server.reply("GET", "/file", HttpReply::text(std::string(2000, 'f')));
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr).body.size(),
              2000u);
}

// The token grants of the login are read by a transfer of their own, under the same limit
// (16 MiB), which no setting lowers: the flood here is larger.
TEST_F(AnswerLimitsTest, ATokenAnswerLargerThanTheJsonLimitIsRefused)
{
    m_server.reply("POST", "/api/v1/token", flood(34 << 20));
    OAuth2::PasswordFlowConfig grant;
    grant.tokenEndpoint = m_server.url("/api/v1/token");
    const auto token = OAuth2::getToken(grant, "demo", "demo");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message,
              "The answer of the server is larger than the 16777216 bytes this request can "
              "receive");
}

}  // namespace
}  // namespace Quarvex::Network
