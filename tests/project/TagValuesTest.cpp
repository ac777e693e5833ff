/*
 * Exercises TagValues against a TagSystem with one bool, one enum and one float tag: typed setters
 * and getters, comparison, bulk assignment, and reading from a Properties block or a JSON array
 * sent by a server. Tests compare the raw integer form of the whole list, so a refused change must
 * show as an unchanged list. Setters and setValues report failure by returning false, getters
 * through an ok flag, configure and configureFromRemote by throwing std::runtime_error. Setters,
 * getters and setValues address tags by position, while the block and the server array address
 * them by tag id.
 */
#include "project/TagValues.h"

#include "project/TagSystem.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace Quarvex {
namespace {

// Reads each value through asEnum whatever its kind, so one integer comparison covers the three
// kinds. Expected floats must therefore be written as fromFloat(x).asEnum(), not as a number.
std::vector<uint64_t> rawValues(const std::vector<TagValue> &values)
{
    std::vector<uint64_t> bits;
    for (const TagValue &v : values)
        bits.push_back(v.asEnum());
    return bits;
}

// Text that is not valid JSON gives an empty array here and no error, so a typo in a test's
// literal shows only in the later checks.
QJsonArray parsedArray(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

/// Tags: 0 bool "11", 1 enum "12" with choices red, green, blue, 2 float "13" (server-like ids).
class TagValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kind stays at its default, which has to be bool: the tests expect setBool(0, true)
        // to be accepted and setFloat(0, 1.0f) to be refused.
        TagType flag;
        flag.name = QStringLiteral("Reviewed");
        flag.id = QStringLiteral("11");
        TagType colour;
        colour.name = QStringLiteral("Colour");
        colour.id = QStringLiteral("12");
        colour.kind = TagType::Enum;
        // A stored choice is its position in this list, 0 to 2. The first string of each pair is
        // what getEnumName returns and what the server sends, so index 1 reads as "green".
        colour.enumValues = {{QStringLiteral("red"), QStringLiteral("c1")},
                             {QStringLiteral("green"), QStringLiteral("c2")},
                             {QStringLiteral("blue"), QStringLiteral("c3")}};
        TagType score;
        score.name = QStringLiteral("Score");
        score.id = QStringLiteral("13");
        score.kind = TagType::Float;
        // The order given here fixes the indexes 0, 1 and 2 used throughout. A fatal failure in
        // SetUp keeps the test body from running without tags.
        ASSERT_TRUE(tags.defineNewTags({flag, colour, score}));
    }

    TagSystem tags;
};

TEST_F(TagValuesTest, SettersCheckIndexKindAndChoiceRange)
{
    // One call on fresh values, whether it must be accepted, and the raw values of the three tags
    // afterwards, so that a write to the wrong index is noticed too.
    struct SetCase
    {
        const char *name;
        std::function<bool(TagValues &)> set;
        bool accepted;
        std::vector<uint64_t> after;
    };
    const uint64_t twoAndHalf = TagValue::fromFloat(2.5f).asEnum();
    const SetCase cases[] = {
        {"bool_on_bool", [](TagValues &v) { return v.setBool(0, true); }, true, {1, 0, 0}},
        {"last_choice", [](TagValues &v) { return v.setEnum(1, 2); }, true, {0, 2, 0}},
        {"choice_index_equal_to_count",
         [](TagValues &v) { return v.setEnum(1, 3); },
         false,
         {0, 0, 0}},
        {"float_on_bool_tag", [](TagValues &v) { return v.setFloat(0, 1.0f); }, false, {0, 0, 0}},
        {"untyped_set_still_checks_choice_range",
         [](TagValues &v) { return v.setTag(1, TagValue::fromEnum(7)); },
         false,
         {0, 0, 0}},
        {"untyped_set_on_float",
         [](TagValues &v) { return v.setTag(2, TagValue::fromFloat(2.5f)); },
         true,
         {0, 0, twoAndHalf}},
        {"index_past_end", [](TagValues &v) { return v.setBool(3, true); }, false, {0, 0, 0}},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case; otherwise an accepted set would leak into the expected values
        // of the next one.
        TagValues values(tags);
        EXPECT_EQ(c.set(values), c.accepted);
        EXPECT_EQ(rawValues(values.values()), c.after);
    }
}

TEST_F(TagValuesTest, GettersReportKindMismatchAndBadIndex)
{
    TagValues values(tags);
    ASSERT_TRUE(values.setEnum(1, 1));
    ASSERT_TRUE(values.setFloat(2, 4.0f));

    bool ok = false;
    EXPECT_EQ(values.getEnumName(1, &ok), QStringLiteral("green"));
    EXPECT_TRUE(ok);
    // Index 2 is the float tag and index 9 lies past the end; both give an empty name and clear
    // ok.
    EXPECT_EQ(values.getEnumName(2, &ok), QString());
    EXPECT_FALSE(ok);
    EXPECT_EQ(values.getEnumName(9, &ok), QString());
    EXPECT_FALSE(ok);
    // The flag is still false from the call before. Raising it proves that getBool itself clears
    // it.
    ok = true;
    EXPECT_FALSE(values.getBool(2, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(values.getFloat(2, &ok), 4.0f);
    EXPECT_TRUE(ok);
    // The flag is optional: with a null pointer a bad index still gives a value whose raw form is
    // 0.
    EXPECT_EQ(values.getTag(5, nullptr).asEnum(), 0u);

    EXPECT_EQ(values.type(0).id, QStringLiteral("11"));
    EXPECT_NE(values.type(3).id, values.type(3).id);  // each call draws a fresh default type
}

TEST_F(TagValuesTest, FloatsCompareAsFloats)
{
    TagValues a(tags);
    TagValues b(tags);
    // Negative zero differs from 0.0f in its sign bit but is equal as a float, so it still counts
    // as the default.
    a.setFloat(2, -0.0f);
    EXPECT_TRUE(a.areValuesDefault());
    EXPECT_EQ(a, b);

    // Both sides get the same NaN. A comparison of bits would call them equal; as floats, NaN
    // equals nothing, not even itself.
    a.setFloat(2, std::numeric_limits<float>::quiet_NaN());
    b.setFloat(2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(a.areValuesDefault());
    EXPECT_NE(a, b);
}

TEST_F(TagValuesTest, SetValuesRefusesWrongCountAndOutOfRangeChoice)
{
    TagValues values(tags);
    // Differs from the false that leads both refused lists, so a list applied up to its bad
    // element would be noticed.
    values.setBool(0, true);
    const std::vector<uint64_t> before = rawValues(values.values());
    Testing::LogCapture log;

    EXPECT_FALSE(values.setValues({TagValue::fromBool(false), TagValue::fromEnum(0)}));
    EXPECT_TRUE(log.contains(Log::Error, "", "Number of values is does not match number of tags"));
    // The count is right this time, but choice 3 is one past the last of the three choices.
    EXPECT_FALSE(values.setValues(
        {TagValue::fromBool(false), TagValue::fromEnum(3), TagValue::fromFloat(0)}));
    EXPECT_TRUE(log.contains(Log::Error, "", "Enum value is out-of-bound"));
    EXPECT_EQ(rawValues(values.values()), before);
}

TEST_F(TagValuesTest, TagsBlockRoundTripsThroughXmlFile)
{
    TagValues values(tags);
    values.setBool(0, true);
    values.setEnum(1, 2);
    // 0.1 has no exact binary form, so a file written with too few digits would come back with
    // other raw bits.
    values.setFloat(2, 0.1f);
    Properties block;
    values.configuration(&block);

    Testing::TemporaryDirectory dir;
    ASSERT_TRUE(PropertiesIO::saveToXML(block, dir.file("tags.xml")));
    const std::optional<Properties> loaded = PropertiesIO::loadFromXML(dir.file("tags.xml"));
    ASSERT_TRUE(loaded);
    TagValues restored(tags);
    restored.configure(&*loaded);
    EXPECT_EQ(rawValues(restored.values()), rawValues(values.values()));
}

TEST_F(TagValuesTest, ReadingTagsBlock)
{
    {
        SCOPED_TRACE("missing_param_gives_default_and_unknown_param_is_ignored");
        Properties block;
        // Params are keyed by tag id, not by index or name: "12" is the enum tag, and 1 selects
        // its second choice.
        block.setParam("12", uint64_t(1));
        block.setParam("99", true);
        TagValues values(tags);
        // Starts as true so that the expected 0 proves a missing param resets the tag instead of
        // leaving it alone.
        values.setBool(0, true);
        values.configure(&block);
        EXPECT_EQ(rawValues(values.values()), (std::vector<uint64_t>{0, 1, 0}));
    }
    {
        SCOPED_TRACE("choice_index_equal_to_count_throws_and_keeps_values");
        Properties block;
        // A valid param for the first tag. It must not be applied either when the second one
        // throws, hence the 0 in front of the expected values.
        block.setParam("11", true);
        block.setParam("12", uint64_t(3));
        TagValues values(tags);
        values.setEnum(1, 1);
        try {
            values.configure(&block);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Enum value is out-of-bound");
        }
        EXPECT_EQ(rawValues(values.values()), (std::vector<uint64_t>{0, 1, 0}));
    }
    {
        SCOPED_TRACE("many_tags_and_an_id_beyond_ascii_read_their_own_params");
        TagSystem many;
        std::vector<TagType> defined;
        for (int i = 0; i < 40; ++i) {
            TagType flag;
            flag.name = QStringLiteral("Flag %1").arg(i);
            // The last id can match its param only if the QString is converted to the same bytes
            // as the narrow literal used as the key below.
            flag.id = i == 39 ? QStringLiteral("größe ✓") : QStringLiteral("f%1").arg(i);
            defined.push_back(flag);
        }
        ASSERT_TRUE(many.defineNewTags(defined));
        Properties block;
        block.setParam("f3", true);
        // Tag f2 shares its beginning with f20 and must stay 0, so ids have to match as a whole.
        block.setParam("f20", true);
        block.setParam("größe ✓", true);
        TagValues values(many);
        values.configure(&block);
        std::vector<uint64_t> expected(40, 0);
        expected[3] = expected[20] = expected[39] = 1;
        EXPECT_EQ(rawValues(values.values()), expected);
    }
    {
        SCOPED_TRACE("no_tags_write_nothing_and_read_nothing");
        TagSystem empty;
        TagValues values(empty);
        Properties block;
        values.configuration(&block);
        EXPECT_TRUE(block.params().empty());
        block.setParam("11", true);
        values.configure(&block);
        EXPECT_TRUE(values.values().empty());
    }
}

TEST_F(TagValuesTest, ServerValuesAreMatchedById)
{
    TagValues values(tags);
    // The ids are JSON numbers although tag ids are text, and the objects come in another order
    // than the tags. Id 40 belongs to no tag and is skipped.
    values.configureFromRemote(parsedArray(R"([
        {"id": 13, "value": 0.1},
        {"id": 12, "value": "red"},
        {"id": 11, "value": false},
        {"id": 11, "value": true},
        {"id": 40, "value": "ignored"}])"));
    bool ok = false;
    EXPECT_TRUE(values.getBool(0, &ok));  // the later object for one id wins
    EXPECT_EQ(values.getEnumName(1, &ok), QStringLiteral("red"));
    // The JSON number is a double; narrowed to float it equals 0.1f exactly.
    EXPECT_EQ(values.getFloat(2, &ok), 0.1f);
}

TEST_F(TagValuesTest, BadServerValuesThrowAndKeepTheValues)
{
    struct RemoteCase
    {
        const char *name;
        const char *json;
        const char *message;
    };
    const RemoteCase cases[] = {
        {"element_not_object", R"([1])", "Invalid tag value (not an object)"},
        {"id_is_text", R"([{"id": "11", "value": true}])", "Invalid tag value (missing id)"},
        {"tag_missing", R"([{"id": 11, "value": true}, {"id": 12, "value": "red"}])",
         "Missing tag with id 13"},
        {"enum_not_text",
         R"([{"id": 11, "value": true}, {"id": 12, "value": 1}, {"id": 13, "value": 1}])",
         "Invalid tag value: expected string"},
        {"enum_unknown_choice",
         R"([{"id": 11, "value": true}, {"id": 12, "value": "Red"}, {"id": 13, "value": 1}])",
         "Invalid tag value: enum value does not exist"},
        {"float_as_text",
         R"([{"id": 11, "value": true}, {"id": 12, "value": "red"}, {"id": 13, "value": "1"}])",
         "Invalid tag value: expected float"},
        {"bool_as_number",
         R"([{"id": 11, "value": 1}, {"id": 12, "value": "red"}, {"id": 13, "value": 1}])",
         "Invalid tag value: expected boolean"},
        {"bool_value_missing",
         R"([{"id": 11}, {"id": 12, "value": "red"}, {"id": 13, "value": 1}])",
         "Invalid tag value: expected boolean"},
    };
    // Several cases put a valid true for tag 11 before the bad element. The values must still be
    // {0, 2, 0} afterwards, so nothing is applied until the whole array has been accepted.
    for (const RemoteCase &c : cases) {
        SCOPED_TRACE(c.name);
        TagValues values(tags);
        values.setEnum(1, 2);
        try {
            values.configureFromRemote(parsedArray(c.json));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(rawValues(values.values()), (std::vector<uint64_t>{0, 2, 0}));
    }
}

}  // namespace
}  // namespace Quarvex
