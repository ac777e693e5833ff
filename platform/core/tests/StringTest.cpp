#include <Quarvex/Core/String.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace String = Quarvex::String;

namespace {

TEST(StringTest, Split)
{
    using Parts = std::vector<std::string>;
    struct Case
    {
        const char *name;
        const char *text;
        const char *separators;
        int options;
        Parts parts;
    };
    const Case cases[] = {
        {"keeps_empty_parts", ";a;;b;", ";", String::KeepEmptyParts, {"", "a", "", "b", ""}},
        {"skips_empty_parts", ";a;;b;", ";", String::SkipEmptyParts, {"a", "b"}},
        {"any_separator_character", "a,b;c", ",;", 0, {"a", "b", "c"}},
        {"empty_text_is_one_empty_part", "", ";", 0, {""}},
        {"empty_text_skipped", "", ";", String::SkipEmptyParts, {}},
        {"trimmed_key_value",
         " version = 3.10.12 ",
         "=",
         String::TrimParts | String::SkipEmptyParts,
         {"version", "3.10.12"}},
        {"blank_part_trimmed_away",
         "a= \t",
         "=",
         String::TrimParts | String::SkipEmptyParts,
         {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(String::split(c.text, c.separators, c.options), c.parts);
    }
    EXPECT_EQ(String::join(Parts{"a", "", "b"}, ";"), "a;;b");
    EXPECT_EQ(String::join(Parts{}, ";"), "");
}

TEST(StringTest, TrimCaseAndSearch)
{
    std::string text = " \t\f\v\r\nx y\n ";
    String::trim(text);
    EXPECT_EQ(text, "x y");
    EXPECT_EQ(String::trimCopy("--x-y--", "-"), "x-y");
    EXPECT_EQ(String::trimCopy(" \n "), "");

    EXPECT_EQ(String::toLowerCopy("QuarvexVindra-ÄB"), "quarvexvindra-Äb");
    EXPECT_TRUE(String::iEquals("Version", "vERSION"));
    EXPECT_FALSE(String::iEquals("Version", "Versions"));
    EXPECT_TRUE(String::iStartsWith("HTTPS://x", "https://"));
    EXPECT_FALSE(String::iStartsWith("http", "https"));
    EXPECT_TRUE(String::startsWith("abc", "ab"));
    EXPECT_FALSE(String::startsWith("abc", "B"));
    EXPECT_TRUE(String::contains("abc", "bc"));
}

TEST(StringTest, ReplaceAll)
{
    EXPECT_EQ(String::replaceAllCopy("a-b-c", "-", "--"), "a--b--c");
    EXPECT_EQ(String::replaceAllCopy("aaa", "aa", "b"), "ba");
    EXPECT_EQ(String::replaceAllCopy("abc", "", "x"), "abc");
    std::string text = "1.2-3";
    String::replaceAll(text, "-", ".");
    EXPECT_EQ(text, "1.2.3");
}

TEST(StringTest, LevenshteinDistance)
{
    EXPECT_EQ(String::levenshteinDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(String::levenshteinDistance("", "abc"), 3u);
    EXPECT_EQ(String::levenshteinDistance("abc", ""), 3u);
    EXPECT_EQ(String::levenshteinDistance("Liver", "liver", true), 1u);
    EXPECT_EQ(String::levenshteinDistance("Liver", "liver", false), 0u);
    EXPECT_EQ(String::levenshteinDistance("flaw", "lawn"), 2u);
}

}  // namespace
