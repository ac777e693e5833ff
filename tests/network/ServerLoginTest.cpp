/*
 * Exercises device-login discovery and the renewal of stored tokens against a fake annotation
 * server that also plays the identity provider. Discovery takes two requests: the server's OIDC
 * answer names an authority and client id, then the authority's well-known document names the
 * endpoints. The renewal tests put a token into a provider, call renewStoredToken and look at
 * three things: the returned outcome, the entry left in the store and the requests the server
 * recorded. A failed renewal erases the entry, so a token has to be stored again before the next
 * attempt.
 */
#include "NetworkTestSupport.h"
#include "network/LoginConfiguration.h"
#include "network/TokenRenewal.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/OAuth2.h>
#include <Quarvex/Net/TokenAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;
using Quarvex::Testing::HttpRequest;
using Quarvex::Testing::LogCapture;

class LoginConfigurationTest : public Testing::NetworkTest
{
protected:
    FakeAnnotationServer m_server;
};

TEST_F(LoginConfigurationTest, ReadsTheIdentityProviderOfTheServer)
{
    m_server.enableOidc(true);
    const auto config = getOIDCConfig(m_server.baseUrl());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->deviceAuthorizationEndpoint, m_server.url("/oidc/device"));
    EXPECT_EQ(config->tokenEndpoint, m_server.url("/oidc/token"));
    EXPECT_EQ(config->clientId, "vindra");
    EXPECT_TRUE(config->unused.empty());
}

// Every failure leaves the server without device login; the texts tell which step failed.
TEST_F(LoginConfigurationTest, IncompleteConfigurationsGiveNothing)
{
    // The authority lies on the same fake server, so both discovery steps can be scripted here.
    // Its path "/idp" reappears at the front of the discovery path.
    const std::string authority = m_server.url("/idp");
    const std::string discovery = "/idp/.well-known/openid-configuration";
    // Each row scripts both steps, and the earliest one that fails decides the result. An empty
    // object or an array in the first step counts as no device login offered and logs nothing,
    // while a client id without an authority is logged as an error. In the last two rows both
    // requests succeed, but one needed value is absent from the combined answers.
    const struct
    {
        const char *name;
        HttpReply oidc;
        HttpReply wellKnown;
        const char *logged;  ///< error text, or null for none
    } cases[] = {
        {"refused", HttpReply::json("{}", 500), HttpReply::json("{}"),
         "Could not retrieve OpenID Connect config"},
        {"empty_object", HttpReply::json("{}"), HttpReply::json("{}"), nullptr},
        {"not_an_object", HttpReply::json("[1]"), HttpReply::json("{}"), nullptr},
        {"no_authority", HttpReply::json(R"({"client_id": "c"})"), HttpReply::json("{}"),
         "authority_url is missing or not a valid URL."},
        {"no_discovery",
         HttpReply::json(R"({"authority_url": ")" + authority + R"(", "client_id": "c"})"),
         HttpReply::json("{}", 404), nullptr},
        {"no_device_endpoint",
         HttpReply::json(R"({"authority_url": ")" + authority + R"(", "client_id": "c"})"),
         HttpReply::json(R"({"token_endpoint": "t"})"), "Invalid keycloak config response"},
        {"no_client_id", HttpReply::json(R"({"authority_url": ")" + authority + R"("})"),
         HttpReply::json(R"({"token_endpoint": "t", "device_authorization_endpoint": "d"})"),
         "Invalid keycloak config response"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reply("GET", "/api/v1/oidc", c.oidc);
        m_server.reply("GET", discovery, c.wellKnown);
        // Created anew for each row, so an error logged by an earlier row cannot satisfy or spoil
        // the expectation of this one.
        LogCapture log(Log::Error);
        EXPECT_FALSE(getOIDCConfig(m_server.baseUrl()));
        // The no_discovery row has a null text in the table although it does log: its message
        // contains the server address, so it is put together in the next branch.
        if (c.logged)
            EXPECT_TRUE(log.contains(Log::Error, "", c.logged));
        else if (std::string(c.name) == "no_discovery")
            EXPECT_TRUE(log.contains(Log::Error, "",
                                     "Could not retrieve .well-known/openid-configuration from "
                                         + authority));
        else
            EXPECT_TRUE(log.entries().empty());
    }
}

TEST_F(LoginConfigurationTest, DiscoveryAddressKeepsThePathAndDropsQueryAndFragment)
{
    // The pattern answers GET on every path, so a wrongly built address would still succeed. The
    // recorded target is what tells the addresses apart.
    m_server.reply("GET", "/.*", HttpReply::json(R"({"token_endpoint": "t"})"));
    // With or without a trailing slash, "/realms/a" leads to a single slash before ".well-known".
    // For "/r?x=1#frag" only "/r" survives.
    const struct
    {
        std::string authority;
        std::string requested;
    } cases[] = {
        {m_server.url("/realms/a"), "/realms/a/.well-known/openid-configuration"},
        {m_server.url("/realms/a/"), "/realms/a/.well-known/openid-configuration"},
        {m_server.baseUrl(), "/.well-known/openid-configuration"},
        {m_server.url("/r?x=1#frag"), "/r/.well-known/openid-configuration"},
    };
    for (const auto &c : cases) {
        m_server.clearRequests();
        const auto found = getWellKnown(Filesystem::Url(c.authority));
        ASSERT_TRUE(found) << c.authority;
        // A document with just a token endpoint is accepted at this level; getOIDCConfig is the
        // one that insists on the device endpoint.
        EXPECT_EQ(found->tokenEndpoint, "t");
        ASSERT_EQ(m_server.requests().size(), 1u);
        EXPECT_EQ(m_server.requests()[0].target, c.requested) << c.authority;
    }
}

/// A token store with one entry for the fake server, as a provider keeps it.
class TokenRenewalTest : public Testing::NetworkTest
{
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        m_server.addUser("ana", "s3cret");
    }
    // The stall timeout outlives a test, so it is put back here, where it also happens after an
    // ASSERT has ended the test early.
    void TearDown() override
    {
        setStallTimeout(60);
        NetworkTest::TearDown();
    }

    // The same address serves as the key for renewal and as the URL for storing and lookup, so
    // both sides reach the same entry.
    std::string key() const { return m_server.baseUrl(); }
    Filesystem::Url server() const { return Filesystem::Url(key()); }
    TokenAuthorizationProvider::Renewal renew()
    {
        return m_provider.renewStoredToken(key(), &renewedToken);
    }
    // An absent entry becomes a token with empty fields, so a comparison fails normally instead of
    // reading an empty optional.
    AccessToken stored() { return m_provider.accessToken(server()).value_or(AccessToken{}); }

    // Logs in for real, which costs one POST to "/api/v1/token" that later request counts include.
    // A failed login is reported and yields an empty token.
    AccessToken passwordToken()
    {
        auto token = OAuth2::getToken({m_server.url("/api/v1/token"), {}, {}, {}}, "ana", "s3cret");
        EXPECT_TRUE(token) << (token ? "" : token.error().message);
        return token ? *token : AccessToken{};
    }

    FakeAnnotationServer m_server;
    TokenAuthorizationProvider m_provider;
};

using Renewal = TokenAuthorizationProvider::Renewal;

TEST_F(TokenRenewalTest, RefreshGrantSendsTheFourFieldsAndStoresTheNewToken)
{
    m_server.enableOidc(true);
    // Approval comes before the poll, so that the single poll below is already granted.
    m_server.approveDevice(true);
    const OAuth2::DeviceFlowConfig device{
        m_server.url("/oidc/device"), m_server.url("/oidc/token"), "vindra", {}};
    const auto started = OAuth2::startDeviceAuthorization(device);
    ASSERT_TRUE(started);
    const OAuth2::DevicePoll poll = OAuth2::pollDeviceToken(device, started->deviceCode);
    ASSERT_EQ(poll.state, OAuth2::DevicePoll::State::Granted);
    ASSERT_FALSE(poll.token.refreshToken.empty());
    m_provider.storeToken(server(), poll.token);

    // The device flow itself posted to "/oidc/token"; without this the count of one grant below
    // would be wrong.
    m_server.clearRequests();
    LogCapture log;
    EXPECT_EQ(renew(), Renewal::Renewed);
    const auto grants = m_server.requests("POST", "/oidc/token");
    ASSERT_EQ(grants.size(), 1u);
    // The whole form is compared, so the order of the fields matters as well as their values.
    EXPECT_EQ(grants[0].body, "grant_type=refresh_token&client_id=vindra&token_type=Bearer"
                              "&refresh_token="
                                  + poll.token.refreshToken);
    EXPECT_NE(stored().accessToken, poll.token.accessToken);
    EXPECT_TRUE(m_server.isValidToken(stored().accessToken));
    EXPECT_TRUE(log.contains(Log::Debug, "", "Refreshing with OAuth2 refresh flow"));
    // Checks every secret the server handed out against every captured entry, so the old and the
    // new tokens are both covered.
    for (const std::string &secret : m_server.issuedSecrets())
        for (const Log::Entry &entry : log.entries())
            EXPECT_EQ(entry.text.find(secret), std::string::npos) << entry.text;

    // With a client secret the form has a fifth field, last.
    m_server.clearRequests();
    // Calls the flow directly, as the device login above had no client secret. Only the request it
    // sends matters, so the result is dropped.
    Quarvex::OAuth2::refreshToken(Quarvex::OAuth2::RefreshTokenFlow{
        m_server.url("/oidc/token"), "Bearer", "vindra", "shh", stored().refreshToken});
    ASSERT_EQ(m_server.requests().size(), 1u);
    const std::string body = m_server.requests()[0].body;
    EXPECT_EQ(body.substr(body.rfind('&')), "&client_secret=shh");
}

TEST_F(TokenRenewalTest, PasswordLoginIsGrantedAgainWithTheKeptCredentials)
{
    m_provider.storeToken(server(), passwordToken());
    ASSERT_EQ(stored().username, "ana");
    LogCapture log;
    EXPECT_EQ(renew(), Renewal::Renewed);
    EXPECT_TRUE(log.contains(Log::Debug, "", "Refreshing with password flow"));
    EXPECT_EQ(stored().username, "ana");
    EXPECT_EQ(stored().password, "s3cret");
    // One POST from passwordToken() and one from the renewal.
    EXPECT_EQ(m_server.requests("POST", "/api/v1/token").size(), 2u);

    // Only a token endpoint ending in "/api/v1/token" qualifies; without it the token goes.
    AccessToken slashed = stored();
    // The endpoint now ends in "/api/v1/token/", which no longer qualifies. The first renewal
    // erases the entry, so the second one finds no token at all.
    slashed.tokenEndpoint += "/";
    m_provider.storeToken(server(), slashed);
    EXPECT_EQ(renew(), Renewal::Erased);
    EXPECT_FALSE(m_provider.accessToken(server()));
    EXPECT_EQ(renew(), Renewal::NoToken);
}

// A refused or stalled refresh erases the token and names the reason; the refresh request has
// the transport's bounds although it has its own handle.
TEST_F(TokenRenewalTest, FailedRefreshErasesTheTokenAndIsBounded)
{
    AccessToken token;
    token.accessToken = "old-access";
    token.refreshToken = "old-refresh";
    token.tokenType = "Bearer";
    token.clientId = "vindra";

    token.tokenEndpoint = m_server.url("/refused");
    // The reply has a success status and even an access token, yet the error field decides: the
    // renewal fails and its value becomes the logged reason.
    m_server.reply("POST", "/refused",
                   HttpReply::json(R"({"error":"invalid_grant","access_token":"leak"})", 201));
    m_provider.storeToken(server(), token);
    LogCapture log;
    EXPECT_EQ(renew(), Renewal::Erased);
    EXPECT_FALSE(m_provider.accessToken(server()));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not refresh token: invalid_grant"));

    token.tokenEndpoint = m_server.url("/loop");
    // Status 307 keeps the method, so each hop arrives as another POST and can be counted below.
    m_server.reply("POST", "/loop", HttpReply::redirect(m_server.url("/loop"), 307));
    m_provider.storeToken(server(), token);
    EXPECT_EQ(renew(), Renewal::Erased);
    EXPECT_EQ(m_server.requests("POST", "/loop").size(), 11u);  // the first and 10 redirects

    setStallTimeout(1);
    HttpReply stalled = HttpReply::json(std::string(100, ' '));
    // The server sends 10 of 100 bytes and then goes silent, so only the stall timeout can end
    // this request.
    stalled.stallAfterBytes = 10;
    m_server.reply("POST", "/stall", stalled);
    token.tokenEndpoint = m_server.url("/stall");
    m_provider.storeToken(server(), token);
    // The refusals above logged the same prefix, which would otherwise satisfy the search below.
    log.clear();
    EXPECT_EQ(renew(), Renewal::Erased);
    m_server.releaseStalls();
    bool named = false;
    // Searching backwards from position 0 matches only at the start of the text. The cause after
    // the prefix is left open.
    for (const Log::Entry &entry : log.entries())
        named |= entry.text.rfind("Could not refresh token: ", 0) == 0;
    EXPECT_TRUE(named);
    for (const Log::Entry &entry : log.entries()) {
        EXPECT_EQ(entry.text.find("old-refresh"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("leak"), std::string::npos) << entry.text;
    }
}

}  // namespace
}  // namespace Quarvex::Network
