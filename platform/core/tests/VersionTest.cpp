#include <Quarvex/Core/Version.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Quarvex::Utils::Version;

namespace {

TEST(VersionTest, FromStringRules)
{
    struct Case
    {
        const char *name;
        const char *text;
        bool valid;
        int major, minor, patch;
        const char *preRelease;
        const char *buildTag;
        const char *written;
    };
    const Case cases[] = {
        {"major_only", "1", true, 1, 0, 0, "", "", "1.0.0"},
        {"major_minor", "3.10", true, 3, 10, 0, "", "", "3.10.0"},
        {"full", "1.2.3", true, 1, 2, 3, "", "", "1.2.3"},
        {"pre_release", "1.2.3-rc1", true, 1, 2, 3, "rc1", "", "1.2.3-rc1"},
        {"build_tag", "1.2.3+build.5", true, 1, 2, 3, "", "build.5", "1.2.3+build.5"},
        {"both_tags_with_dash_in_pre", "2.0-alpha-1+b-2", true, 2, 0, 0, "alpha-1", "b-2",
         "2.0.0-alpha-1+b-2"},
        {"zero", "0.0.0", true, 0, 0, 0, "", "", "0.0.0"},
        {"fourth_part_post_release", "1.2.0.post1", false, -1, -1, -1, "", "", ""},
        {"four_numbers", "1.2.3.4", false, -1, -1, -1, "", "", ""},
        {"non_numeric_part", "1.x.3", false, -1, -1, -1, "", "", ""},
        {"empty", "", false, -1, -1, -1, "", "", ""},
        {"empty_part", "1..3", false, -1, -1, -1, "", "", ""},
        {"trailing_dot", "1.2.", false, -1, -1, -1, "", "", ""},
        {"leading_v", "v1.2", false, -1, -1, -1, "", "", ""},
        {"blank_around", " 1.2", false, -1, -1, -1, "", "", ""},
        {"empty_pre_release", "1.2.3-", false, -1, -1, -1, "", "", ""},
        {"bad_tag_character", "1.2.3-rc_1", false, -1, -1, -1, "", "", ""},
        {"number_overflows_int", "99999999999.1", false, -1, -1, -1, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Version version = Version::fromString(c.text);
        EXPECT_EQ(version.isValid(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(version.major(), -1);
            EXPECT_FALSE(version.isValidAndNotZero());
            continue;
        }
        EXPECT_EQ(version.major(), c.major);
        EXPECT_EQ(version.minor(), c.minor);
        EXPECT_EQ(version.patch(), c.patch);
        EXPECT_EQ(version.preRelease(), c.preRelease);
        EXPECT_EQ(version.buildTag(), c.buildTag);
        EXPECT_EQ(version.toString(), c.written);
        EXPECT_EQ(Version::fromString(version.toString()), version);
    }
    EXPECT_FALSE(Version::fromString("0.0.0").isValidAndNotZero());
    EXPECT_TRUE(Version::fromString("0.0.1").isValidAndNotZero());
}

TEST(VersionTest, TotalOrderWithPreReleasesBeforeRelease)
{
    // Strictly ascending.
    const std::vector<std::string> ascending
        = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-beta", "1.0.0-rc2", "1.0.0-rc10",
           "1.0.0", "1.0.1",       "1.2.0",         "1.10.0",     "2"};
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
            const Version a = Version::fromString(ascending[i]);
            const Version b = Version::fromString(ascending[j]);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a > b, i > j);
        }
    }
    EXPECT_LT(Version(), Version::fromString("0.0.0"));
}

TEST(VersionTest, EqualityIgnoresBuildTag)
{
    EXPECT_EQ(Version::fromString("1.2.0+abc"), Version::fromString("1.2.0"));
    EXPECT_EQ(Version::fromString("1.2"), Version::fromString("1.2.0+x"));
    EXPECT_NE(Version::fromString("1.2.0-rc0"), Version::fromString("1.2.0"));
    EXPECT_NE(Version::fromString("1.2.0-rc01"), Version::fromString("1.2.0-rc1"));
    EXPECT_GT(Version::fromString("1.2.0"), Version::fromString("1.1.9+zzz"));
}

}  // namespace
