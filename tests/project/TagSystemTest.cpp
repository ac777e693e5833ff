/*
 * Tests how a tag system redefines its list of tags and what that does to values already stored
 * under the old list. Most tests start from a project with three tags and one dataset; each
 * accepted change sends a converter through the changed signal, and the dataset runs its values
 * through it. Table-driven cases pair one edit with the expected list, stored words, signal counts
 * and log text, building a new project for each case so that none sees another's changes. The
 * later tests take definitions from a property block, directly or by way of an XML file, and from
 * server JSON, where bad input must leave the existing list in place.
 */
#include "project/TagSystem.h"

#include "project/TagValues.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace Quarvex {
namespace {

// Reads each value as its stored 64-bit word whatever the tag's kind, so one integer list can
// describe a row of bool, enum and float values and compare it exactly.
std::vector<uint64_t> raw(const std::vector<TagValue> &values)
{
    std::vector<uint64_t> bits;
    for (const TagValue &v : values)
        bits.push_back(v.asEnum());
    return bits;
}

// Reduces a tag list to its ids in order, which is enough to see moves, additions and deletions
// but not edits inside a tag.
std::vector<QString> ids(const std::vector<TagType> &tags)
{
    std::vector<QString> result;
    for (const TagType &tag : tags)
        result.push_back(tag.id);
    return result;
}

// The name is the id in capitals, so a test can tell which of the two a result carries: id "flag"
// gives name "FLAG".
TagType makeTag(const char *id, TagType::Kind kind, std::vector<TagType::EnumValue> choices = {})
{
    TagType tag;
    tag.name = QString::fromUtf8(id).toUpper();
    tag.id = QString::fromUtf8(id);
    tag.color = QColor(QStringLiteral("#3366cc"));
    tag.kind = kind;
    tag.enumValues = std::move(choices);
    return tag;
}

TagType::EnumValue choice(const char *name, const char *id)
{
    return {QString::fromUtf8(name), QString::fromUtf8(id)};
}

// The word a float tag stores for 1.5, built the same way as the dataset's value so that the
// tables don't depend on its bit layout.
const uint64_t kOnePointFive = TagValue::fromFloat(1.5f).asEnum();

// Returns a new list on each call, so a test can edit its copy and still compare against the
// untouched definitions. The choice ids must differ from the tag ids, because a list where they
// collide is refused.
std::vector<TagType> initialTags()
{
    return {makeTag("flag", TagType::Bool),
            makeTag("organ", TagType::Enum,
                    {choice("liver", "cL"), choice("kidney", "cK"), choice("lung", "cU")}),
            makeTag("score", TagType::Float)};
}

/// Tags: 0 bool "flag", 1 enum "organ" (liver cL, kidney cK, lung cU), 2 float "score".
/// One dataset holds {true, lung, 1.5} and follows every change as the project does.
struct TaggedProject
{
    // The handlers are connected before the first definition, and the tags are defined before the
    // values are set, since a value is addressed by its tag's index. The handlers keep a pointer
    // to this object, so it must not be copied or moved.
    TaggedProject()
    {
        tags.signalBeforeTagsChange.connect([this] { ++beforeSignals; });
        tags.signalTagsChanged.connect([this](const TagSystem::ValueConverter &convert) {
            ++changeSignals;
            // The converter takes the values in the old tag order and returns them in the new one;
            // the dataset has to accept the result as a full row for the new list.
            EXPECT_TRUE(dataset.setValues(convert(dataset.values())));
        });
        EXPECT_TRUE(tags.defineNewTags(initialTags()));
        dataset.setBool(0, true);
        dataset.setEnum(1, 2);
        dataset.setFloat(2, 1.5f);
        // The first definition is itself a change and is counted, so the counters restart here and
        // the tests see only their own edits.
        beforeSignals = changeSignals = 0;
    }

    // Declared before the dataset, which is built from it: members are constructed in this order
    // and destroyed in reverse, so the tag system outlives the dataset.
    TagSystem tags;
    TagValues dataset{tags};
    int beforeSignals = 0;
    int changeSignals = 0;
};

TEST(TagSystemTest, RedefinitionConvertsStoredValues)
{
    struct ConversionCase
    {
        const char *name;
        std::function<void(std::vector<TagType> &)> edit;
        bool accepted;
        std::vector<uint64_t> values;  ///< the dataset's values afterwards
        // Null means that the log must stay empty, not just that the text is left unchecked.
        const char *logged;
    };
    // Stored values follow tag ids, not positions. Rotating by two turns flag, organ, score into
    // score, flag, organ, so {1, 2, 1.5} becomes {1.5, 1, 2}; deleting flag leaves {2, 1.5}.
    // Removing lung, the last choice, leaves the stored index 2 without a target, and it becomes
    // 0.
    const ConversionCase cases[] = {
        {"same_list_changes_nothing",
         [](std::vector<TagType> &) {},
         true,
         {1, 2, kOnePointFive},
         nullptr},
        {"renamed_tag_keeps_value",
         [](auto &t) { t[2].name = QStringLiteral("Quality"); },
         true,
         {1, 2, kOnePointFive},
         nullptr},
        {"renamed_choice_moved_to_front_keeps_datasets",
         [](auto &t) {
             // Choices are matched by id: cU moves from index 2 to 0, so the stored 2 becomes 0
             // and still means the lung, although its name changed as well.
             t[1].enumValues
                 = {choice("lungs", "cU"), choice("liver", "cL"), choice("kidney", "cK")};
         },
         true,
         {1, 0, kOnePointFive},
         nullptr},
        {"deleted_choice_falls_back_to_first",
         [](auto &t) { t[1].enumValues.pop_back(); },
         true,
         {1, 0, kOnePointFive},
         nullptr},
        {"moved_tag_carries_its_value",
         [](auto &t) { std::rotate(t.begin(), t.begin() + 2, t.end()); },
         true,
         {kOnePointFive, 1, 2},
         nullptr},
        {"deleted_tag_drops_its_value",
         [](auto &t) { t.erase(t.begin()); },
         true,
         {2, kOnePointFive},
         nullptr},
        {"new_tag_starts_at_default",
         [](auto &t) { t.push_back(makeTag("extra", TagType::Bool)); },
         true,
         {1, 2, kOnePointFive, 0},
         nullptr},
        {"kind_change_refused",
         [](auto &t) { t[0].kind = TagType::Float; },
         false,
         {1, 2, kOnePointFive},
         "The type of a tag cannot be changed"},
        {"choice_id_equal_to_tag_id_refused",
         [](auto &t) { t[1].enumValues[0].id = "flag"; },
         false,
         {1, 2, kOnePointFive},
         "Invalid tag definitions, skipping"},
        {"empty_id_refused",
         [](auto &t) { t[2].id.clear(); },
         false,
         {1, 2, kOnePointFive},
         "Invalid tag definitions, skipping"},
        {"bool_with_choices_refused",
         [](auto &t) { t[0].enumValues = {choice("x", "cX")}; },
         false,
         {1, 2, kOnePointFive},
         "Invalid tag definitions, skipping"},
    };
    for (const ConversionCase &c : cases) {
        SCOPED_TRACE(c.name);
        TaggedProject p;
        std::vector<TagType> edited = initialTags();
        c.edit(edited);
        // An accepted list equal to the current one is no change, so neither signal may fire for
        // it.
        const bool changes = c.accepted && edited != initialTags();
        Testing::LogCapture log;
        EXPECT_EQ(p.tags.defineNewTags(edited), c.accepted);
        // Each refused edit differs from the initial tags, so equality with the edited list shows
        // both that an accepted list was taken whole and that a refused one was not.
        EXPECT_EQ(p.tags.tagTypes() == edited, c.accepted);
        EXPECT_EQ(p.beforeSignals, changes ? 1 : 0);
        EXPECT_EQ(p.changeSignals, changes ? 1 : 0);
        // For refused edits this is the original row, which shows that no conversion ran.
        EXPECT_EQ(raw(p.dataset.values()), c.values);
        if (c.logged) {
            EXPECT_TRUE(log.contains(Log::Error, "", c.logged));
        } else {
            EXPECT_TRUE(log.entries().empty());
        }
    }
}

TEST(TagSystemTest, SingleTagOperations)
{
    struct OperationCase
    {
        const char *name;
        std::function<bool(TagSystem &)> operate;
        bool result;
        std::vector<QString> order;  ///< tag ids afterwards
        const char *logged;
    };
    // Serves both as the expected order and, in the loop, as the mark of a case that must not
    // signal.
    const std::vector<QString> unchanged{"flag", "organ", "score"};
    // A move's target is the tag's final index: moving 0 to 2 gives organ, score, flag. With three
    // tags, adding is allowed at index 3, which appends, but not at 4, while a move to 3 is
    // already past the end.
    const OperationCase cases[] = {
        {"move_first_to_last",
         [](TagSystem &t) { return t.moveTag(0, 2); },
         true,
         {"organ", "score", "flag"},
         nullptr},
        {"move_onto_itself", [](TagSystem &t) { return t.moveTag(1, 1); }, true, unchanged,
         nullptr},
        {"move_past_end", [](TagSystem &t) { return t.moveTag(0, 3); }, false, unchanged, nullptr},
        {"move_by_id",
         [](TagSystem &t) { return t.moveTag(QStringLiteral("score"), 0); },
         true,
         {"score", "flag", "organ"},
         nullptr},
        {"delete_unknown_id", [](TagSystem &t) { return t.deleteTag(QStringLiteral("nope")); },
         false, unchanged, nullptr},
        {"delete_by_index",
         [](TagSystem &t) { return t.deleteTag(1); },
         true,
         {"flag", "score"},
         nullptr},
        {"add_at_count_appends",
         [](TagSystem &t) { return t.addNewTag(3, makeTag("new", TagType::Float)); },
         true,
         {"flag", "organ", "score", "new"},
         nullptr},
        {"add_above_count",
         [](TagSystem &t) { return t.addNewTag(4, makeTag("new", TagType::Bool)); }, false,
         unchanged, nullptr},
        {"add_existing_id",
         [](TagSystem &t) { return t.addNewTag(0, makeTag("score", TagType::Bool)); }, false,
         unchanged, nullptr},
        {"add_colliding_with_choice_id_passes_checks_but_changes_nothing",
         [](TagSystem &t) { return t.addNewTag(0, makeTag("cL", TagType::Bool)); }, true, unchanged,
         "Invalid tag definitions, skipping"},
        {"append_enum_without_choices",
         [](TagSystem &t) { return t.appendNewEnumTag(QStringLiteral("E"), Qt::red, {}); }, false,
         unchanged, nullptr},
        {"change_kind",
         [](TagSystem &t) { return t.changeTag(0, makeTag("flag", TagType::Float)); }, false,
         unchanged, "Cannot change 'kind' of existing tag"},
        {"change_enum_to_no_choices",
         [](TagSystem &t) { return t.changeTag(1, makeTag("organ", TagType::Enum)); }, false,
         unchanged, "'enum' tag must have at least one value"},
    };
    for (const OperationCase &c : cases) {
        SCOPED_TRACE(c.name);
        TaggedProject p;
        Testing::LogCapture log;
        EXPECT_EQ(c.operate(p.tags), c.result);
        EXPECT_EQ(ids(p.tags.tagTypes()), c.order);
        // The expected count is derived from the ids alone, so moving a tag onto itself succeeds
        // with no signal. A case that edits a tag but keeps the ids in order would need an
        // expectation of its own.
        EXPECT_EQ(p.changeSignals, c.order != unchanged ? 1 : 0);
        if (c.logged) {
            EXPECT_TRUE(log.contains(Log::Error, "", c.logged));
        }
    }
}

TEST(TagSystemTest, ChangeTagKeepsIdentityAndAppendDrawsIds)
{
    TaggedProject p;
    // The id differs from the edited tag's and the lock is set below, to show that neither is
    // taken over, while the name and the choices are.
    TagType edit
        = makeTag("other-id", TagType::Enum, {choice("lung", "cU"), choice("heart", "cH")});
    edit.name = QStringLiteral("Organ");
    edit.locked = true;
    ASSERT_TRUE(p.tags.changeTag(QStringLiteral("organ"), edit));
    const TagType &changed = p.tags.tagTypes()[1];
    EXPECT_EQ(changed.id, QStringLiteral("organ"));
    EXPECT_FALSE(changed.locked);
    EXPECT_EQ(changed.name, QStringLiteral("Organ"));
    EXPECT_EQ(changed.enumValues, edit.enumValues);
    // The dataset stored index 2 for lung; cU is now at index 0, and the converted value still
    // names it.
    EXPECT_EQ(p.dataset.getEnumName(1, nullptr), QStringLiteral("lung"));

    ASSERT_TRUE(p.tags.appendNewEnumTag(QStringLiteral("Side"), Qt::green,
                                        {QStringLiteral("left"), QStringLiteral("right")}));
    const TagType &side = p.tags.tagTypes().back();
    // Appended tags and choices get generated ids; the two choices must not share one, or the
    // consistency check below would fail.
    EXPECT_EQ(side.id.size(), 12);
    ASSERT_EQ(side.enumValues.size(), 2u);
    EXPECT_NE(side.enumValues[0].id, side.enumValues[1].id);
    EXPECT_TRUE(p.tags.checkConsistency());
    // The dataset grew from three values to four through the changed signal, without being touched
    // here.
    EXPECT_EQ(p.dataset.values().size(), 4u);
}

TEST(TagSystemTest, RemovedTagInfoNamesDroppedTagsAndChoices)
{
    TaggedProject p;
    std::vector<TagType> edited = initialTags();
    edited.erase(edited.begin());
    // With flag erased, organ has moved to index 0; its second choice is kidney.
    edited[0].enumValues.erase(edited[0].enumValues.begin() + 1);
    const TagSystem::RemovedTagInfo info = p.tags.getRemovedTagInfo(edited);
    // Removed tags are reported by name, not id, hence the capitals. A removed choice comes as a
    // pair of its own name and its tag's name.
    EXPECT_EQ(info.removedTags, std::vector<QString>{QStringLiteral("FLAG")});
    ASSERT_EQ(info.removedEnumValues.size(), 1u);
    EXPECT_EQ(info.removedEnumValues[0].first, QStringLiteral("kidney"));
    EXPECT_EQ(info.removedEnumValues[0].second, QStringLiteral("ORGAN"));
}

TEST(TagSystemTest, TagTypesBlockRoundTripsThroughXmlFile)
{
    TaggedProject p;
    std::vector<TagType> withLock = initialTags();
    // A lock and a non-ASCII name are set because both must survive the trip through the file.
    withLock[2].locked = true;
    withLock[0].name = QStringLiteral("Gepr\u00fcft");
    ASSERT_TRUE(p.tags.defineNewTags(withLock));

    Properties block;
    p.tags.configuration(&block);
    Testing::TemporaryDirectory dir;
    ASSERT_TRUE(PropertiesIO::saveToXML(block, dir.file("tags.xml")));
    const std::optional<Properties> loaded = PropertiesIO::loadFromXML(dir.file("tags.xml"));
    ASSERT_TRUE(loaded);
    // Each tag is a sub-block keyed by its index, and its colour is written as hex text.
    EXPECT_EQ(loaded->subProperties("0")->param<std::string>("color", ""), "#3366cc");

    TagSystem restored;
    restored.configure(&*loaded);
    EXPECT_EQ(restored.tagTypes(), withLock);

    // A system without tags leaves the block as it was, so it still equals a default one.
    Properties empty;
    TagSystem none;
    none.configuration(&empty);
    EXPECT_EQ(empty, Properties());
}

TEST(TagSystemTest, BadTagTypesBlocksThrowAndKeepTheList)
{
    struct BlockCase
    {
        const char *name;
        // Damages a valid block in one place, so the exception can be put down to that alone.
        std::function<void(Properties &)> spoil;
        const char *message;
    };
    const BlockCase cases[] = {
        {"kind_in_capitals", [](Properties &b) { b.subProperties("0")->setParam("kind", "Bool"); },
         "Invalid tag type"},
        {"kind_missing", [](Properties &b) { b.subProperties("2")->removeParam("kind"); },
         "Invalid tag type"},
        {"bool_with_choice",
         [](Properties &b) {
             Properties *c = b.subProperties("0")->addSubProperties("enumValue");
             c->setParam("name", "x");
             c->setParam("id", "cX");
         },
         "Invalid tags configuration"},
        {"enum_without_choices",
         [](Properties &b) {
             Properties *organ = b.subProperties("1");
             // Looks up the first remaining choice again after each removal and ends when the
             // lookup returns null.
             while (Properties *c = organ->subProperties("enumValue"))
                 organ->removeSubProperties(c);
         },
         "Invalid tags configuration"},
        {"duplicate_ids", [](Properties &b) { b.subProperties("2")->setParam("id", "flag"); },
         "Invalid tags configuration"},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        TaggedProject p;
        Properties block;
        p.tags.configuration(&block);
        c.spoil(block);
        TagSystem target;
        // The target's list differs from the block's, so finding "keep" afterwards proves that
        // nothing was taken from the block.
        ASSERT_TRUE(target.defineNewTags({makeTag("keep", TagType::Bool)}));
        try {
            target.configure(&block);
            // A non-fatal failure, so the list is still checked below.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(ids(target.tagTypes()), std::vector<QString>{QStringLiteral("keep")});
    }
}

// Text that does not parse gives an empty array, so a typo in a literal shows up as a list without
// tags rather than as a parse error.
QJsonArray jsonArray(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

TEST(TagSystemTest, ServerDefinitionsUseServerKindNumbers)
{
    TagSystem tags;
    // The server numbers the kinds 0 for bool, 1 for float and 2 for enum, and its numeric ids
    // become text, 4 to "4".
    tags.configureFromRemote(jsonArray(R"([
        {"id": 4, "name": "Done", "color": "#ff0000", "type_": 0, "values": [], "readonly": true},
        {"id": 5, "name": "Score", "color": "#00ff00", "type_": 1, "values": []},
        {"id": 6, "name": "Side", "color": "#0000ff", "type_": 2, "values": ["left", "right"],
         "readonly": "yes"}])"));
    const std::vector<TagType> &t = tags.tagTypes();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(ids(t), (std::vector<QString>{"4", "5", "6"}));
    EXPECT_EQ(t[0].kind, TagType::Bool);
    EXPECT_TRUE(t[0].locked);
    EXPECT_EQ(t[1].kind, TagType::Float);
    EXPECT_EQ(t[2].kind, TagType::Enum);
    // The text "yes" is not a JSON true, so the tag stays unlocked.
    EXPECT_FALSE(t[2].locked);
    EXPECT_EQ(t[2].color, QColor(Qt::blue));
    ASSERT_EQ(t[2].enumValues.size(), 2u);
    EXPECT_EQ(t[2].enumValues[1].name, QStringLiteral("right"));
    EXPECT_TRUE(tags.checkConsistency());
}

TEST(TagSystemTest, BadServerDefinitions)
{
    struct RemoteCase
    {
        const char *name;
        const char *json;
        const char *message;  ///< null: no exception, the list is refused and logged
    };
    // Faults within one element throw while it is read; a bool tag needs its "values" key too,
    // even if empty. Two tags with one id are each well-formed, so they are refused only as a
    // list, which is logged instead.
    const RemoteCase cases[] = {
        {"element_not_object", R"(["x"])", "Invalid tag type"},
        {"name_missing", R"([{"id": 4, "color": "#ff0000", "type_": 0, "values": []}])",
         "Missing tag type details"},
        {"id_as_text",
         R"([{"id": "4", "name": "A", "color": "#ff0000", "type_": 0, "values": []}])",
         "Missing tag type details"},
        {"values_missing_on_bool", R"([{"id": 4, "name": "A", "color": "#ff0000", "type_": 0}])",
         "Missing tag type details"},
        {"unknown_kind_number",
         R"([{"id": 4, "name": "A", "color": "#ff0000", "type_": 3, "values": []}])",
         "Invalid tag type"},
        {"enum_without_values",
         R"([{"id": 4, "name": "A", "color": "#ff0000", "type_": 2, "values": []}])",
         "Missing possible values in enum tag"},
        {"enum_with_empty_value",
         R"([{"id": 4, "name": "A", "color": "#ff0000", "type_": 2, "values": ["a", ""]}])",
         "Invalid empty tag value"},
        {"two_tags_with_one_id",
         R"([{"id": 4, "name": "A", "color": "#ff0000", "type_": 0, "values": []},
             {"id": 4, "name": "B", "color": "#ff0000", "type_": 1, "values": []}])",
         nullptr},
    };
    for (const RemoteCase &c : cases) {
        SCOPED_TRACE(c.name);
        TaggedProject p;
        Testing::LogCapture log;
        try {
            p.tags.configureFromRemote(jsonArray(c.json));
            // Reached only if nothing was thrown, so this fails for a case that names a message.
            // In the handler below, an unexpected exception fails in turn, because its text cannot
            // equal a null message.
            EXPECT_EQ(c.message, nullptr) << "accepted";
            EXPECT_TRUE(log.contains(Log::Error, "", "Invalid tag definitions, skipping"));
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Holds on both paths: a thrown error and a logged refusal leave the tags as they were and
        // send no changed signal.
        EXPECT_EQ(p.tags.tagTypes(), initialTags());
        EXPECT_EQ(p.changeSignals, 0);
    }
}

}  // namespace
}  // namespace Quarvex
