/*
 * Pins down the tag filter state: the text kept for each tag, how the texts combine into one
 * predicate, when a state fits a set of tags, and how it is stored and read back. Most rules stand
 * in one table of cases, each run through matchFunction() with the same three tags. Texts, values
 * and tag types belong together by position, so the order flag, number, choice has to be the same
 * in all three.
 */
#include "views/database/TagFilterState.h"

#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

// Three tags: a flag, a number and a choice of three.
std::vector<TagType> tagTypes()
{
    TagType reviewed;
    reviewed.name = QStringLiteral("Reviewed");
    reviewed.kind = TagType::Bool;
    TagType score;
    score.name = QStringLiteral("Score");
    score.kind = TagType::Float;
    TagType organ;
    organ.name = QStringLiteral("Organ");
    organ.kind = TagType::Enum;
    // The order gives the indices: Liver 0, Lung 1, Heart 2. The text "2|0" therefore accepts
    // Heart or Liver, and 3 is the first index that does not exist.
    for (const char *name : {"Liver", "Lung", "Heart"})
        organ.appendNewEnumValue(QString::fromLatin1(name));
    return {reviewed, score, organ};
}

// An aggregate, so a case names only its leading fields: {true, 3} leaves `organ` at 0 and
// `missingLast` false.
struct Values
{
    bool reviewed = false;
    float score = 0.0f;
    uint64_t organ = 0;
    bool missingLast = false;  // one value fewer than there are tags

    std::vector<TagValue> list() const
    {
        std::vector<TagValue> values{TagValue::fromBool(reviewed), TagValue::fromFloat(score)};
        // Leaving out the choice gives two values for three tags, the short list of the table.
        if (!missingLast)
            values.push_back(TagValue::fromEnum(organ));
        return values;
    }
};

struct MatchCase
{
    const char *name;
    std::vector<QString> filters;  // reviewed, score, organ
    // True demands that every condition holds, false that at least one does.
    bool matchAll;
    bool invert;
    Values values;
    bool expected;
};

// NaN is unequal to every number, so "x == 4" fails for it and "x != 4" holds.
const float NaN = std::numeric_limits<float>::quiet_NaN();

std::vector<MatchCase> matchCases()
{
    // For the flag, "0" asks for set and "1" for not set; an empty text puts no filter on the tag.
    // In "any of with, >= 10" the flag false fails, but 12.5 >= 10 holds, which is enough. A text
    // outside the grammar leaves no condition to check: with "all" nothing can fail and the answer
    // is true, with "any" nothing can hold and it is false.
    const QString none;
    // Three rules rank above the conditions. Without any filter everything is accepted, even a
    // short list or an inverted state. A state that does not fit the tags accepts everything too.
    // Otherwise a short list counts as no match, which inversion turns into a match.
    return {
        {"no filter accepts", {none, none, none}, true, false, {}, true},
        {"no filter ignores invert", {none, none, none}, true, true, {}, true},
        {"no filter, short values", {none, none, none}, true, false, {true, 1, 0, true}, true},
        {"with and >= 10: both hold", {"0", "x >= 10", none}, true, false, {true, 12.5f}, true},
        {"with and >= 10: number fails", {"0", "x >= 10", none}, true, false, {true, 3}, false},
        {"with and >= 10: flag fails", {"0", "x >= 10", none}, true, false, {false, 12.5f}, false},
        {"any of with, >= 10", {"0", "x >= 10", none}, false, false, {false, 12.5f}, true},
        {"any of with, >= 10: none", {"0", "x >= 10", none}, false, false, {false, 3}, false},
        {"without", {"1", none, none}, true, false, {false}, true},
        {"without rejects set", {"1", none, none}, true, false, {true}, false},
        {"inverted", {"1", none, none}, true, true, {true}, true},
        {"implied x", {none, ">= 10", none}, true, false, {false, 10}, true},
        {"no spaces", {none, "x>=10", none}, true, false, {false, 9.5f}, false},
        {"spaces and fraction", {none, "  x >= 10.0  ", none}, true, false, {false, 10}, true},
        {"negative number", {none, "< -1.5", none}, true, false, {false, -2}, true},
        {"single =", {none, "x = 4", none}, true, false, {false, 4}, true},
        {"== false for NaN", {none, "x == 4", none}, true, false, {false, NaN}, false},
        {"!= true for NaN", {none, "x != 4", none}, true, false, {false, NaN}, true},
        {"!= rejects equal", {none, "!= 4", none}, true, false, {false, 4}, false},
        {"range includes upper", {none, "1 < x <= 5", none}, true, false, {false, 5}, true},
        {"range excludes lower", {none, "1 < x <= 5", none}, true, false, {false, 1}, false},
        {"range closed lower", {none, "1 <= x < 5", none}, true, false, {false, 1}, true},
        {"descending range", {none, "5 > x > 1", none}, true, false, {false, 3}, true},
        {"descending range out", {none, "5 > x > 1", none}, true, false, {false, 5}, false},
        {"descending range closed", {none, "5 >= x >= 1", none}, true, false, {false, 1}, true},
        // Texts outside the grammar are set (the filter is on) but add no condition.
        {"number first: all", {none, "10 <= x", none}, true, false, {false, 0}, true},
        {"number first: any", {none, "10 <= x", none}, false, false, {false, 20}, false},
        {"exponent: all", {none, "x >= 1e3", none}, true, false, {false, 0}, true},
        {"mixed range: all", {none, "1 < x > 5", none}, true, false, {false, 0}, true},
        {"mixed range: any", {none, "1 < x > 5", none}, false, false, {false, 3}, false},
        {"equal range: any", {none, "1 = x = 1", none}, false, false, {false, 1}, false},
        {"no expression: all", {none, "abc", none}, true, false, {false, 0}, true},
        {"no expression: any", {none, "abc", none}, false, false, {false, 0}, false},
        {"no expression, short values",
         {none, "abc", none},
         true,
         false,
         {false, 0, 0, true},
         false},
        {"enum listed", {none, none, "2|0"}, true, false, {false, 0, 2}, true},
        {"enum listed first", {none, none, "2|0"}, true, false, {false, 0, 0}, true},
        {"enum not listed", {none, none, "2|0"}, true, false, {false, 0, 1}, false},
        {"enum empty parts", {none, none, "|1||"}, true, false, {false, 0, 1}, true},
        {"short values never match", {"0", none, none}, true, false, {true, 0, 0, true}, false},
        {"short values, inverted", {"0", none, none}, true, true, {true, 0, 0, true}, true},
        {"short values, any", {"0", none, none}, false, false, {true, 0, 0, true}, false},
        // A state that does not fit the tags accepts everything.
        {"enum index too big", {none, none, "3"}, true, false, {false, 0, 1}, true},
        {"enum index not a number", {none, none, "x"}, true, false, {false, 0, 1}, true},
        {"enum index with sign", {none, none, "+1"}, true, false, {false, 0, 0}, true},
        {"bool text unknown", {"2", none, none}, true, false, {true}, true},
        {"fewer filters than tags", {"0", none}, true, false, {false}, true},
        {"more filters than tags", {"0", none, none, none}, true, false, {false}, true},
    };
}

TEST(TagFilterState, GrammarAndCombination)
{
    const std::vector<TagType> tags = tagTypes();
    for (const MatchCase &c : matchCases()) {
        SCOPED_TRACE(c.name);
        TagFilterState state;
        state.filters = c.filters;
        state.mustMatchAll = c.matchAll;
        state.invert = c.invert;
        // The predicate is built from the state and the tags first and only then given the values.
        EXPECT_EQ(state.matchFunction(tags)(c.values.list()), c.expected);
    }
}

TEST(TagFilterState, HasFilterAndValidity)
{
    const std::vector<TagType> tags = tagTypes();
    TagFilterState state;
    EXPECT_FALSE(state.hasFilter());
    EXPECT_FALSE(state.isValid(tags));  // no strings yet
    // One empty text per tag makes the count fit, yet no filter is on.
    state.setEmptyFilters(tags);
    EXPECT_TRUE(state.isValid(tags));
    EXPECT_FALSE(state.hasFilter());
    state.setFloatFilter(1, QStringLiteral("abc"));
    EXPECT_TRUE(state.hasFilter());
    EXPECT_TRUE(state.isValid(tags));  // number texts are not checked
    state.setEnumFilter(2, {2});
    EXPECT_TRUE(state.isValid(tags));
    // The choice has three values, so index 3 is one too many and the state no longer fits.
    state.setEnumFilter(2, {3});
    EXPECT_FALSE(state.isValid(tags));

    // This is the check for number texts that isValid() leaves out. Spaces and a missing x are
    // fine; an operator without a number is not.
    EXPECT_TRUE(isTagFloatExpression(QStringLiteral(" >= 10.0")));
    EXPECT_FALSE(isTagFloatExpression(QStringLiteral(">= ")));
}

TEST(TagFilterState, SettersExtendAndEncode)
{
    TagFilterState state;
    // Setting index 2 of an empty state first fills indices 0 and 1 with empty texts. The set {2,
    // 0, 1} is written in ascending order.
    state.setEnumFilter(2, {2, 0, 1});
    EXPECT_EQ(state.filters, (std::vector<QString>{"", "", "0|1|2"}));
    state.setBoolFilter(0, TagFilterState::With);
    state.setBoolFilter(1, TagFilterState::Without);
    EXPECT_EQ(state.filters, (std::vector<QString>{"0", "1", "0|1|2"}));
    state.setBoolFilter(1, TagFilterState::Any);
    // Index 4 extends the list to five texts, and a value outside the enumeration is stored as
    // empty, just like Any.
    state.setBoolFilter(4, static_cast<TagFilterState::BoolFilter>(7));
    EXPECT_EQ(state.filters, (std::vector<QString>{"0", "", "0|1|2", "", ""}));
    // An empty set means "no filter", not "nothing matches".
    state.setEnumFilter(2, {});
    EXPECT_EQ(state.filters[2], QString());
    state.setFloatFilter(3, QStringLiteral("anything"));
    EXPECT_EQ(state.filters[3], QStringLiteral("anything"));
}

TEST(TagFilterState, PredicateOutlivesChanges)
{
    const std::vector<TagType> tags = tagTypes();
    TagFilterState state;
    state.setEmptyFilters(tags);
    state.setBoolFilter(0, TagFilterState::With);
    // Made while the state says With and is not inverted; it has to keep answering that way after
    // the setters below.
    TagFilterState::Predicate predicate = state.matchFunction(tags);
    state.setBoolFilter(0, TagFilterState::Without);
    state.setInvert(true);
    EXPECT_TRUE(predicate(Values{true}.list()));
    EXPECT_FALSE(predicate(Values{false}.list()));
}

TEST(TagFilterState, PersistsAndRestores)
{
    TagFilterState state;
    state.filters = {"1", "x >= 10", "2|0"};
    state.setMatchAny();
    state.setInvert(true);
    Properties block;
    state.configuration(&block);
    EXPECT_EQ(block.param<std::string>("2", ""), "2|0");  // written as stored, not reordered

    TagFilterState restored;
    // One text more than the block holds. Equality after configure() shows that the fourth is
    // dropped, not kept behind the three that were read.
    restored.filters = {"0", "0", "0", "0"};
    restored.configure(&block);
    EXPECT_EQ(restored, state);

    // Reading starts from the defaults and stops at the first missing index.
    Properties gap;
    gap.setParam("0", std::string("0"));
    gap.setParam("1", std::string("1"));
    // Index 2 is missing, so reading ends after "0" and "1" and this text is never reached.
    gap.setParam("3", std::string("0"));
    restored.configure(&gap);
    EXPECT_EQ(restored.filters, (std::vector<QString>{"0", "1"}));
    // The previous block had set "any" and inversion; this one names neither, so both return to
    // their defaults.
    EXPECT_TRUE(restored.mustMatchAll);
    EXPECT_FALSE(restored.invert);
    // Two texts cannot fit three tags.
    EXPECT_FALSE(restored.isValid(tagTypes()));

    // A null block changes nothing, not even back to the defaults.
    restored.configure(nullptr);
    EXPECT_EQ(restored.filters.size(), 2u);
}

}  // namespace
