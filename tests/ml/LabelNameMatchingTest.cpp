/*
 * Splits label names into words and picks the project name closest to a given word list. tokenize
 * returns lower-case words in sorted order, so case, separators and word order don't count.
 * minDistanceIndex takes such words and returns the index of the best name, or nothing when none
 * is within two edits. Short lobe names need their long form from lobeAliasMappings first.
 */
#include "ml/LabelNameMatching.h"

#include <gtest/gtest.h>

using namespace Quarvex;
using LabelNameMatching::minDistanceIndex;
using LabelNameMatching::tokenize;
using Tokens = std::vector<std::string>;

TEST(LabelNameMatchingTest, TokenizeNormalisesSeparatorsCaseAndOrder)
{
    const struct
    {
        const char *name;
        Tokens tokens;
    } cases[] = {
        {"Left_Kidney", {"kidney", "left"}},
        {"kidney-left", {"kidney", "left"}},
        {"KIDNEY,LEFT", {"kidney", "left"}},
        {"Aorta (thoracic)", {"aorta", "thoracic"}},
        {"  a//b\\c\tD  ", {"a", "b", "c", "d"}},
        {"__", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenize(c.name), c.tokens);
    }
}

TEST(LabelNameMatchingTest, ClosestNameWithinTwoEdits)
{
    // kidnxx differs from kidney in two letters and matches; kxxxey differs in three and doesn't.
    // The tokens a and b have only two letters between them, yet a name without words still isn't
    // taken.
    const struct
    {
        const char *what;
        std::vector<std::string> names;
        Tokens tokens;
        std::optional<std::size_t> index;
    } cases[] = {
        {"more words in the candidate cost nothing",
         {"Liver", "Upper lobe of the left lung"},
         tokenize("lung_upper_lobe_left"),
         1},
        {"two edits still match", {"Spleen", "Kidney"}, {"kidnxx"}, 1},
        {"three edits do not", {"Spleen", "Kidney"}, {"kxxxey"}, std::nullopt},
        {"equal scores keep the first", {"kidney left", "left kidney"}, {"kidney", "left"}, 0},
        {"no tokens: the first name", {"Liver", "Spleen"}, {}, 0},
        {"no names: nothing", {}, {"liver"}, std::nullopt},
        {"a name without words is never chosen", {"()", "Livr"}, {"liver"}, 1},
        {"a name without words against two tokens", {"__"}, {"a", "b"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(minDistanceIndex(c.names, c.tokens), c.index);
    }
}

TEST(LabelNameMatchingTest, LobeAliasesMatchLongProjectNames)
{
    ASSERT_EQ(LabelNameMatching::lobeAliasMappings.size(), 5u);
    const std::string longName = LabelNameMatching::lobeAliasMappings.at("Lung MLR");
    EXPECT_EQ(longName, "lung_middle_lobe_right");
    const std::vector<std::string> project
        = {"Lung Upper Lobe Right", "Lung Middle Lobe Right", "Lung Lower Lobe Right"};
    // Index 1 is "Lung Middle Lobe Right", whose four words all agree with the alias.
    EXPECT_EQ(minDistanceIndex(project, tokenize(longName)), 1u);
    // Unmapped, the short name matches nothing.
    EXPECT_EQ(minDistanceIndex(project, tokenize("Lung MLR")), std::nullopt);
}
