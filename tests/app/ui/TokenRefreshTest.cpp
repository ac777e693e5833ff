#include "app/TokenRefresh.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AccessToken.h>
#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <optional>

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
    bool refreshWorks = true;
    bool loginWorks = true;
    int refreshes = 0;
    std::string loginMessage;
};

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

    refresh.renew();
    EXPECT_EQ(provider->refreshes, 1);
    EXPECT_TRUE(provider->loginMessage.empty());

    provider->refreshWorks = false;
    refresh.renew();
    EXPECT_EQ(provider->loginMessage, "The session expired. Please login again.");
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(refresh.active()) << "a successful login keeps the renewal running";

    provider->loginWorks = false;
    refresh.renew();
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace Quarvex::Vindra
