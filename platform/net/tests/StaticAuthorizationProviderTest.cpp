/*
 * Checks which URLs the static provider answers with a token, and which it leaves without one. A
 * table of URLs runs against one fixed set of entries; two further tests cover adding and removing
 * entries, and the URL helpers of the base class.
 */
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

// One row of the table: `name` becomes part of the test's name, so it may hold only letters,
// digits and underscores. An empty `expected` means that no token may be sent.
struct TokenCase
{
    const char *name;
    const char *url;
    const char *expected;
};

class StaticAuthorizationProviderTest : public ::testing::TestWithParam<TokenCase>
{
protected:
    // The entries overlap on purpose: two share a server and differ in path, so prefix length
    // decides between them. The last is plain HTTP to a remote host and must never be used, though
    // its prefix matches.
    StaticAuthorizationProviderTest()
    {
        m_provider.addAuthorization("https://a.example.org", "server-a");
        m_provider.addAuthorization("https://a.example.org/api/v1/projects/7", "project-7");
        m_provider.addAuthorization("http://127.0.0.1:8080", "loopback");
        m_provider.addAuthorization("http://plain.example.org", "never-sent");
    }
    StaticAuthorizationProvider m_provider;
};

TEST_P(StaticAuthorizationProviderTest, AnswersOnlyForItsServer)
{
    const TokenCase &c = GetParam();
    EXPECT_EQ(m_provider.authorization(Filesystem::Url(c.url)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, StaticAuthorizationProviderTest,
    ::testing::Values(
        TokenCase{"same_server", "https://a.example.org/api/v1/info", "Bearer server-a"},
        TokenCase{"longest_prefix_wins", "https://a.example.org/api/v1/projects/7/events",
                  "Bearer project-7"},
        TokenCase{"sibling_project_gets_server_token", "https://a.example.org/api/v1/projects/70",
                  "Bearer server-a"},
        TokenCase{"other_host", "https://b.example.org/api/v1/info", ""},
        TokenCase{"host_with_prefix_text", "https://a.example.org.evil.net/x", ""},
        TokenCase{"user_info_trick", "https://a.example.org@evil.net/x", ""},
        TokenCase{"other_port", "https://a.example.org:8443/x", ""},
        TokenCase{"downgrade_to_http", "http://a.example.org/x", ""},
        TokenCase{"plain_http_loopback", "http://127.0.0.1:8080/api/v1/info", "Bearer loopback"},
        TokenCase{"plain_http_remote_never", "http://plain.example.org/x", ""},
        TokenCase{"not_a_url", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StaticAuthorizationProvider, HasNoCredentialsUntilAddedAndForgetsPerServer)
{
    StaticAuthorizationProvider provider;
    const Filesystem::Url url("https://a.example.org/api/v1/info");
    EXPECT_EQ(provider.authorization(url), "");
    EXPECT_FALSE(provider.accessToken(url));

    provider.addAuthorization("https://a.example.org", "t");
    provider.addAuthorization("https://b.example.org", "u");
    // ASSERT ends the test here if there is no token, as the next line dereferences the result.
    ASSERT_TRUE(provider.accessToken(url));
    EXPECT_EQ(provider.accessToken(url)->accessToken, "t");

    // The path differs from both the prefix and the looked-up URL, which shows that removal goes
    // by server; the entry of the other host has to survive.
    provider.removeAuthorization(Filesystem::Url("https://a.example.org/other"));
    EXPECT_EQ(provider.authorization(url), "");
    EXPECT_EQ(provider.authorization(Filesystem::Url("https://b.example.org/x")), "Bearer u");
}

TEST(AuthorizationProvider, ExtractsServerAndRecognisesLoopback)
{
    EXPECT_EQ(AuthorizationProvider::extractServerUrl(
                  Filesystem::Url("https://h.org:8443/api/v1/projects/3?x=1")),
              "https://h.org:8443");
    EXPECT_EQ(AuthorizationProvider::extractServerUrl(Filesystem::Url("http://h.org/a")),
              "http://h.org");
    for (const char *host :
         {"http://localhost/", "http://127.0.0.1/", "http://127.2.3.4:9/", "http://[::1]:80/"}) {
        // Names the URL in a failure message, which the loop would otherwise hide.
        SCOPED_TRACE(host);
        EXPECT_TRUE(AuthorizationProvider::isLoopback(Filesystem::Url(host)));
    }
    // "127.evil.com" starts like a loopback address but is a host name, so it must not parse as
    // one; "::2" is one off the IPv6 loopback address.
    for (const char *host : {"http://127.evil.com/", "http://10.0.0.1/", "http://[::2]/"}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(AuthorizationProvider::isLoopback(Filesystem::Url(host)));
    }
}

}  // namespace
}  // namespace Quarvex::Network
