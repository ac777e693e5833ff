#include "app/TokenRefresh.h"

#include "network/Network.h"
#include "network/ui/VindraAuthorizationProvider.h"
#include "support/EventLoop.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace Quarvex::Vindra {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

/// A provider whose token expires at a set time and whose renewal and login answer as told.
class ScriptedProvider final : public Network::AuthorizationProvider
{
public:
    std::string authorization(const Filesystem::Url &) override { return {}; }
    bool refreshAuthorization(const Filesystem::Url &, int) override
    {
        ++refreshes;
        return refreshWorks;
    }
    bool acquireAuthorization(const Filesystem::Url &, const std::string &message) override
    {
        loginMessage = message;
        return loginWorks;
    }
    std::optional<Network::AccessToken> accessToken(const Filesystem::Url &) override
    {
        if (!expiresAt)
            return std::nullopt;
        Network::AccessToken token;
        token.expiresAt = *expiresAt;
        return token;
    }

    std::optional<int64_t> expiresAt;
    std::atomic<bool> refreshWorks{true};  // read by the renewal's worker
    bool loginWorks = true;
    std::atomic<int> refreshes{0};
    std::string loginMessage;
};

/// One renewal from its start to its answer on this thread.
void renewAndWait(TokenRefresh &refresh)
{
    refresh.renew();
    EXPECT_TRUE(refresh.renewing());
    Testing::processEventsUntil([&] { return !refresh.renewing(); });
}

TEST(TokenRefresh, IntervalFollowsTheTimeLeftOnTheToken)
{
    struct Case
    {
        const char *name;
        std::optional<int64_t> expiresIn;
        bool active;
        int interval;
    };
    const Case cases[] = {
        {"ten seconds left", 10'000, true, 8000},
        {"less than a second", 900, true, 1'500'000},
        {"expired", -5'000, true, 1'500'000},
        {"no token", std::nullopt, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<ScriptedProvider>();
        if (c.expiresIn)
            provider->expiresAt = kNow + *c.expiresIn;
        TokenRefresh refresh(
            "https://server/api/v1/projects/3", [] {}, [] { return kNow; });
        Testing::LogCapture log;
        refresh.setProvider(provider);
        EXPECT_EQ(refresh.active(), c.active);
        if (c.active)
            EXPECT_EQ(refresh.interval(), c.interval);
        else
            EXPECT_FALSE(log.entries().empty()) << "a provider without token is logged";
    }
}

TEST(TokenRefresh, FailedRenewalAsksForALoginAndARefusedLoginClosesTheProject)
{
    auto provider = std::make_shared<ScriptedProvider>();
    provider->expiresAt = kNow + 60'000;
    int closed = 0;
    TokenRefresh refresh(
        "https://server/api/v1/projects/3", [&closed] { ++closed; }, [] { return kNow; });
    refresh.setProvider(provider);

    renewAndWait(refresh);
    EXPECT_EQ(provider->refreshes, 1);
    EXPECT_TRUE(provider->loginMessage.empty());

    provider->refreshWorks = false;
    renewAndWait(refresh);
    EXPECT_EQ(provider->loginMessage, "The session expired. Please login again.");
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(refresh.active()) << "a successful login keeps the renewal running";

    provider->loginWorks = false;
    renewAndWait(refresh);
    EXPECT_EQ(closed, 1);
}

/// A server project's provider holding a password login of the fake server whose token expires
/// within the 30 seconds at which requests renew it.
class TokenRefreshServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        m_server.addUser("ana", "s3cret-pw");
        m_server.setTokenLifetime(20);
        m_provider
            = std::make_shared<VindraAuthorizationProvider>(m_server.baseUrl(), std::nullopt);
        auto token = Network::OAuth2::getToken({m_server.url("/api/v1/token"), {}, {}, {}}, "ana",
                                               "s3cret-pw");
        ASSERT_TRUE(token);
        m_provider->storeToken(projectUrl(), *token);
        m_firstToken = token->accessToken;
        m_server.setTokenLifetime(3600);
        m_server.clearRequests();
    }
    void TearDown() override { Network::setStallTimeout(60); }

    Filesystem::Url projectUrl() const { return Filesystem::Url(m_server.projectUrl(3)); }
    std::size_t grants() const { return m_server.requests("POST", "/api/v1/token").size(); }

    Quarvex::Testing::FakeAnnotationServer m_server;
    std::shared_ptr<VindraAuthorizationProvider> m_provider;
    std::string m_firstToken;
};

// The window's renewal and requests of other threads that find the same expiring token send one
// grant between them, and all of them get the new token.
TEST_F(TokenRefreshServerTest, OneGrantForTheWindowAndTheRequestsThatFindTheTokenExpiring)
{
    // The grant is held until the requests are under way.
    bool open = false;
    m_server.on("POST", "/api/v1/token", [this, &open](const Quarvex::Testing::HttpRequest &) {
        m_server.waitUntil([&open] { return open; }, std::chrono::seconds(20));
        return Quarvex::Testing::HttpReply::json(
            R"({"access_token": "at-renewed", "token_type": "Bearer", "expires_in": 3600})");
    });
    TokenRefresh refresh(m_server.projectUrl(3), [] {});
    refresh.setProvider(m_provider);
    refresh.renew();
    ASSERT_TRUE(m_server.waitForRequestCount(1));
    std::vector<std::string> headers(3);
    std::vector<std::thread> requests;
    for (std::string &header : headers)
        requests.emplace_back(
            [this, &header] { header = m_provider->authorization(projectUrl()); });
    {
        const auto lock = m_server.lockState();
        open = true;
    }
    m_server.notifyStateChanged();
    for (std::thread &request : requests)
        request.join();
    Testing::processEventsUntil([&] { return !refresh.renewing(); });
    EXPECT_EQ(grants(), 1u);
    ASSERT_TRUE(m_provider->accessToken(projectUrl()));
    EXPECT_EQ(m_provider->accessToken(projectUrl())->accessToken, "at-renewed");
    for (const std::string &header : headers)
        EXPECT_EQ(header, "Bearer at-renewed");
}

// A token endpoint that stops answering holds neither the window nor the token store: events are
// handled and the token is read while the grant hangs, a second renewal sends nothing, and when
// the grant fails the token is erased, the reason logged and the user asked to log in again.
TEST_F(TokenRefreshServerTest, StallingTokenEndpointBlocksNeitherTheWindowNorTheStore)
{
    Network::setStallTimeout(60);  // the stall ends when the test releases it
    Quarvex::Testing::HttpReply stalled = Quarvex::Testing::HttpReply::json(std::string(100, ' '));
    stalled.stallAfterBytes = 10;
    m_server.reply("POST", "/api/v1/token", stalled);
    int closed = 0;
    TokenRefresh refresh(m_server.projectUrl(3), [&closed] { ++closed; });
    refresh.setProvider(m_provider);
    Testing::LogCapture log;
    Quarvex::Testing::ModalResponder::instance()->reject(QStringLiteral("Log In"));

    refresh.renew();
    ASSERT_TRUE(m_server.waitForStalledReplies(1));
    bool timerRan = false;
    QTimer::singleShot(0, [&timerRan] { timerRan = true; });
    Testing::processEventsUntil([&] { return timerRan; });
    EXPECT_EQ(m_server.stalledReplies(), 1) << "the window ran while the grant hung";
    const auto held = m_provider->accessToken(projectUrl());
    ASSERT_TRUE(held) << "the store answers while the grant hangs";
    EXPECT_EQ(held->accessToken, m_firstToken);
    refresh.renew();
    EXPECT_TRUE(refresh.renewing());

    m_server.releaseStalls();
    Testing::processEventsUntil([&] { return !refresh.renewing(); });
    EXPECT_EQ(grants(), 1u);
    EXPECT_FALSE(m_provider->accessToken(projectUrl())) << "a failed renewal erases the token";
    bool named = false;
    for (const Log::Entry &entry : log.entries())
        named |= entry.level == Log::Error && entry.text.rfind("Could not refresh token: ", 0) == 0;
    EXPECT_TRUE(named);
    EXPECT_EQ(Quarvex::Testing::ModalResponder::instance()->pendingAnswers(), 0u)
        << "the login window was shown";
    EXPECT_EQ(closed, 1) << "a refused login closes the project";
}

}  // namespace
}  // namespace Quarvex::Vindra
