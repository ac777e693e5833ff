/*
 * Keeps a project's ordered tag list and turns each edit into a checked replacement of the whole
 * list. The edit methods copy m_tags, alter the copy and hand it to defineNewTags, which compares
 * it with the current list, announces the change, swaps the list and sends out a converter for
 * stored values. Tags and choices are matched by id, so renaming or moving them keeps the values
 * that datasets hold. Loading from properties or server JSON builds a complete list first, so an
 * exception on the way leaves the current one in place.
 */
#include "dataset/TagSystem.h"

#include "common/Utils.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace Quarvex {

namespace {

bool checkConsistency(const std::vector<TagType> &tags)
{
    for (const TagType &tag : tags) {
        // Fails for an enum tag without choices and for a bool or float tag that has some.
        if ((tag.kind == TagType::Enum) != !tag.enumValues.empty())
            return false;
    }
    // Tags and choices share one name space; the empty id is taken from the start.
    std::set<QString> ids{QString()};
    for (const TagType &tag : tags) {
        // insert reports false for an id already in the set, which covers duplicates and, through
        // the seeded empty string, missing ids. Names are not compared, so two tags may share one.
        if (!ids.insert(tag.id).second)
            return false;
        for (const TagType::EnumValue &choice : tag.enumValues) {
            if (!ids.insert(choice.id).second)
                return false;
        }
    }
    return true;
}

// The returned pointer refers into tags and holds only while that vector is neither changed nor
// destroyed; null means no such id.
const TagType *findById(const std::vector<TagType> &tags, const QString &id)
{
    const auto it
        = std::find_if(tags.begin(), tags.end(), [&](const TagType &tag) { return tag.id == id; });
    return it == tags.end() ? nullptr : &*it;
}

bool hasChoice(const TagType &tag, const QString &choiceId)
{
    return std::any_of(tag.enumValues.begin(), tag.enumValues.end(),
                       [&](const TagType::EnumValue &choice) { return choice.id == choiceId; });
}

// These texts go into the project file and are read back by kindFromText, so a change to one needs
// the same change in the other.
const char *kindText(TagType::Kind kind)
{
    switch (kind) {
    case TagType::Bool:
        return "bool";
    case TagType::Enum:
        return "enum";
    case TagType::Float:
        return "float";
    }
    return "";
}

TagType::Kind kindFromText(const std::string &text)
{
    if (text == "bool")
        return TagType::Bool;
    if (text == "enum")
        return TagType::Enum;
    if (text == "float")
        return TagType::Float;
    throw FileFormatError("Invalid tag type");
}

// A cast would not do here: the server's 1 is Float while TagType::Kind's 1 is Enum, so the two
// must be mapped by hand.
TagType::Kind kindFromServer(int number)
{
    switch (number) {
    case 0:
        return TagType::Bool;
    case 1:
        return TagType::Float;
    case 2:
        return TagType::Enum;
    default:
        throw FileFormatError("Invalid tag type");
    }
}

QString textParam(const Properties &block, const char *key)
{
    QString text;
    Utils::paramToQString(block, key, text);
    return text;
}

/// How one new tag takes its value from the old list; a tag without a step gets the default.
struct ConversionStep
{
    size_t oldIndex = 0;
    // When set, the stored index goes through choiceMap; otherwise the old value is taken over as
    // it is.
    bool isEnum = false;
    std::vector<uint64_t> choiceMap;  ///< old choice index -> new choice index
};

// The id comes from TagType's constructor, so each call yields a tag that defineNewTags treats as
// new rather than as an edit of an old one.
TagType newTag(QString name, QColor color, TagType::Kind kind)
{
    TagType tag;
    tag.name = std::move(name);
    tag.color = color;
    tag.kind = kind;
    return tag;
}

}  // namespace

// Linear search in list order. The index is a position, so it goes stale as soon as the list is
// changed.
std::optional<size_t> TagSystem::tagIndexById(const QString &id) const
{
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (m_tags[i].id == id)
            return i;
    }
    return std::nullopt;
}

// Names need not be unique; the first tag in list order wins.
std::optional<size_t> TagSystem::tagIndexByName(const QString &name) const
{
    for (size_t i = 0; i < m_tags.size(); ++i) {
        if (m_tags[i].name == name)
            return i;
    }
    return std::nullopt;
}

// One value per tag in list order, the layout that a TagValues object starts with and keeps.
std::vector<TagValue> TagSystem::defaultTagValues() const
{
    std::vector<TagValue> values;
    values.reserve(m_tags.size());
    for (const TagType &tag : m_tags)
        values.push_back(tag.defaultTagValue());
    return values;
}

bool TagSystem::checkConsistency() const
{
    return Quarvex::checkConsistency(m_tags);
}

// Compares by id only, so a renamed tag or choice is not reported. The names returned are the
// current ones, not those in newTags.
TagSystem::RemovedTagInfo TagSystem::getRemovedTagInfo(const std::vector<TagType> &newTags) const
{
    RemovedTagInfo info;
    for (const TagType &tag : m_tags) {
        const TagType *kept = findById(newTags, tag.id);
        if (!kept) {
            // The choices of a removed tag are not listed separately.
            info.removedTags.push_back(tag.name);
            continue;
        }
        if (tag.kind != TagType::Enum)
            continue;
        for (const TagType::EnumValue &choice : tag.enumValues) {
            if (!hasChoice(*kept, choice.id))
                info.removedEnumValues.emplace_back(choice.name, tag.name);
        }
    }
    return info;
}

// Runs in three stages: check the list and plan the conversion, swap the list between the two
// signals, and let listeners convert their values. Everything that can refuse the list comes
// before the first signal, so a listener that hears signalBeforeTagsChange also gets
// signalTagsChanged.
bool TagSystem::defineNewTags(std::vector<TagType> newTags)
{
    if (!Quarvex::checkConsistency(newTags)) {
        QVX_LOG_ERROR("", "Invalid tag definitions, skipping");
        return false;
    }
    if (newTags == m_tags)
        return true;

    std::vector<std::optional<ConversionStep>> steps;
    steps.reserve(newTags.size());
    for (const TagType &tag : newTags) {
        const std::optional<size_t> oldIndex = tagIndexById(tag.id);
        if (!oldIndex) {
            // An empty step keeps steps[i] in line with newTags[i]; the converter then leaves the
            // default in that place.
            steps.emplace_back();
            continue;
        }
        const TagType &old = m_tags[*oldIndex];
        // Stored values carry no kind of their own, so bytes written as a float would be misread
        // as a choice index if a tag could switch kind under the same id.
        if (old.kind != tag.kind) {
            QVX_LOG_ERROR("", "The type of a tag cannot be changed");
            return false;
        }
        ConversionStep step;
        step.oldIndex = *oldIndex;
        step.isEnum = tag.kind == TagType::Enum;
        if (step.isEnum) {
            // A choice follows its id to its new position; removed choices fall back to index 0.
            for (const TagType::EnumValue &choice : old.enumValues) {
                // With old choices x, y, z and new choices z, x, the map becomes 1, 0, 0: x moves
                // to 1, y is gone and falls to 0, z moves to 0.
                uint64_t target = 0;
                for (size_t j = 0; j < tag.enumValues.size(); ++j) {
                    if (tag.enumValues[j].id == choice.id) {
                        target = j;
                        break;
                    }
                }
                step.choiceMap.push_back(target);
            }
        }
        steps.push_back(std::move(step));
    }

    std::vector<TagValue> defaults;
    defaults.reserve(newTags.size());
    for (const TagType &tag : newTags)
        defaults.push_back(tag.defaultTagValue());

    // Emitted while m_tags is still the old list, so listeners can read their values against the
    // old definitions one last time.
    signalBeforeTagsChange.emitSignal();
    m_tags = std::move(newTags);

    // Captures copies of defaults and steps, so the converter does not depend on m_tags or on this
    // function's locals and still works if a listener stores a copy of it.
    const ValueConverter converter = [defaults, steps](const std::vector<TagValue> &oldValues) {
        std::vector<TagValue> result = defaults;
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::optional<ConversionStep> &step = steps[i];
            // A value list shorter than the old tag list has nothing at this position, so the
            // default stays.
            if (!step || step->oldIndex >= oldValues.size())
                continue;
            const TagValue old = oldValues[step->oldIndex];
            if (!step->isEnum) {
                result[i] = old;
            } else if (old.asEnum() < step->choiceMap.size()) {
                // An old index beyond the old choices never gets here and leaves the default,
                // choice 0.
                result[i] = TagValue::fromEnum(step->choiceMap[old.asEnum()]);
            }
        }
        return result;
    };
    // Sent after the swap, because TagValues::setValues checks converted values against the list
    // that is current at that moment.
    signalTagsChanged.emitSignal(converter);
    return true;
}

bool TagSystem::addNewTag(size_t index, TagType tag)
{
    // An index equal to the size is allowed and appends. The kind test is true, and so refuses the
    // tag, when an enum has no choices or another kind has some.
    if (index > m_tags.size() || tag.name.isEmpty()
        || (tag.kind == TagType::Enum) == tag.enumValues.empty() || tag.id.isEmpty()
        || tagIndexById(tag.id))
        return false;
    // Edits work on a copy because defineNewTags needs the old m_tags intact to find where each
    // tag stood before.
    std::vector<TagType> tags = m_tags;
    tags.insert(tags.begin() + std::ptrdiff_t(index), std::move(tag));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::appendNewBoolTag(QString name, QColor color)
{
    return addNewTag(m_tags.size(), newTag(std::move(name), color, TagType::Bool));
}

bool TagSystem::appendNewFloatTag(QString name, QColor color)
{
    return addNewTag(m_tags.size(), newTag(std::move(name), color, TagType::Float));
}

bool TagSystem::appendNewEnumTag(QString name, QColor color, std::vector<QString> choices)
{
    // The kind has to be Enum before the loop, since appendNewEnumValue ignores other kinds. An
    // empty choices list leaves the tag without any, and addNewTag refuses it.
    TagType tag = newTag(std::move(name), color, TagType::Enum);
    for (QString &choice : choices)
        tag.appendNewEnumValue(std::move(choice));
    return addNewTag(m_tags.size(), std::move(tag));
}

bool TagSystem::changeTag(size_t index, const TagType &tag)
{
    if (index >= m_tags.size())
        return false;
    if (tag.kind != m_tags[index].kind) {
        QVX_LOG_ERROR("", "Cannot change 'kind' of existing tag");
        return false;
    }
    if (tag.kind == TagType::Enum && tag.enumValues.empty()) {
        QVX_LOG_ERROR("", "'enum' tag must have at least one value");
        return false;
    }
    std::vector<TagType> tags = m_tags;
    TagType &changed = tags[index];
    changed.name = tag.name;
    changed.color = tag.color;
    // Choices that should keep their stored values must come with their existing ids; a choice
    // with a new id counts as a new one.
    if (tag.kind == TagType::Enum)
        changed.enumValues = tag.enumValues;
    defineNewTags(std::move(tags));
    return true;
}

// An unknown id gives false, as in the other overloads that take an id.
bool TagSystem::changeTag(const QString &id, const TagType &tag)
{
    const std::optional<size_t> index = tagIndexById(id);
    return index && changeTag(*index, tag);
}

bool TagSystem::moveTag(size_t from, size_t to)
{
    if (std::max(from, to) >= m_tags.size())
        return false;
    if (from == to)
        return true;
    std::vector<TagType> tags = m_tags;
    TagType moved = std::move(tags[from]);
    // Erasing first makes to the final position in both directions. Moving 0 to 2 in A, B, C, D
    // leaves B, C, D and then gives B, C, A, D; moving 3 to 1 gives A, D, B, C.
    tags.erase(tags.begin() + std::ptrdiff_t(from));
    tags.insert(tags.begin() + std::ptrdiff_t(to), std::move(moved));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::moveTag(const QString &id, size_t to)
{
    const std::optional<size_t> index = tagIndexById(id);
    return index && moveTag(*index, to);
}

// Later tags move down one place and their stored values follow by id: deleting index 1 of A, B, C
// takes C's value from position 2 to 1.
bool TagSystem::deleteTag(size_t index)
{
    if (index >= m_tags.size())
        return false;
    std::vector<TagType> tags = m_tags;
    tags.erase(tags.begin() + std::ptrdiff_t(index));
    defineNewTags(std::move(tags));
    return true;
}

bool TagSystem::deleteTag(const QString &id)
{
    const std::optional<size_t> index = tagIndexById(id);
    return index && deleteTag(*index);
}

void TagSystem::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (size_t i = 0; i < m_tags.size(); ++i) {
        const TagType &tag = m_tags[i];
        // Each tag gets a block named after its position: "0", "1" and so on.
        Properties *block = properties->addSubProperties(std::to_string(i));
        block->setParam("name", tag.name.toStdString());
        block->setParam("id", tag.id.toStdString());
        block->setParam("color", tag.color.name().toStdString());
        block->setParam("locked", tag.locked);
        block->setParam("kind", kindText(tag.kind));
        if (tag.kind != TagType::Enum)
            continue;
        for (const TagType::EnumValue &choice : tag.enumValues) {
            // The choices share one block name and are read back as a list. Their order matters,
            // because datasets store a choice as its index.
            Properties *choiceBlock = block->addSubProperties("enumValue");
            choiceBlock->setParam("name", choice.name.toStdString());
            choiceBlock->setParam("id", choice.id.toStdString());
        }
    }
}

void TagSystem::configure(const Properties *properties)
{
    if (!properties)
        return;
    std::vector<TagType> tags;
    for (const auto &[blockName, block] : properties->subProperties()) {
        TagType tag;
        Utils::paramToQString(*block, "name", tag.name);
        Utils::paramToQString(*block, "id", tag.id);
        tag.locked = block->param("locked", false);
        QString color;
        if (Utils::paramToQString(*block, "color", color))
            tag.color.setNamedColor(color);
        std::string kind;
        block->param("kind", kind);
        // Throws for text other than the three known kinds, before the current list is touched.
        tag.kind = kindFromText(kind);
        for (const Properties *choice : block->subPropertiesList("enumValue"))
            tag.enumValues.push_back({textParam(*choice, "name"), textParam(*choice, "id")});
        tags.push_back(std::move(tag));
    }
    // Checked here as well because defineNewTags would only log an inconsistent list and return
    // false, whereas a bad configuration has to throw.
    if (!Quarvex::checkConsistency(tags))
        throw FileFormatError("Invalid tags configuration");
    defineNewTags(std::move(tags));
}

void TagSystem::configureFromRemote(const QJsonArray &json)
{
    std::vector<TagType> tags;
    for (const QJsonValue &element : json) {
        if (!element.isObject())
            throw FileFormatError("Invalid tag type");
        const QJsonObject object = element.toObject();
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue color = object.value(QStringLiteral("color"));
        const QJsonValue type = object.value(QStringLiteral("type_"));
        const QJsonValue readonly = object.value(QStringLiteral("readonly"));
        const QJsonValue values = object.value(QStringLiteral("values"));
        const QJsonValue id = object.value(QStringLiteral("id"));
        // The "values" array is required for every kind, though its contents are read for enum
        // tags only. "readonly" is not tested and counts as false when absent or not a boolean.
        if (!name.isString() || !color.isString() || !type.isDouble() || !id.isDouble()
            || !values.isArray())
            throw FileFormatError("Missing tag type details");

        TagType tag;
        tag.name = name.toString();
        tag.color.setNamedColor(color.toString());
        tag.locked = readonly.toBool(false);
        // The number becomes text, 12 giving "12". TagValues::configureFromRemote builds its
        // lookup keys the same way, and remoteTagValue turns the text back into a number.
        tag.id = QString::number(id.toInt());
        // Must be set before the choices are added, as appendNewEnumValue does nothing for other
        // kinds.
        tag.kind = kindFromServer(type.toInt());
        if (tag.kind == TagType::Enum) {
            // The server names choices by text, so their ids are drawn anew on every read.
            for (const QJsonValue &choice : values.toArray()) {
                const QString text = choice.toString();
                // toString gives an empty string for an element that is not text, so such elements
                // are refused here too.
                if (text.isEmpty())
                    throw FileFormatError("Invalid empty tag value");
                tag.appendNewEnumValue(text);
            }
            if (tag.enumValues.empty())
                throw FileFormatError("Missing possible values in enum tag");
        }
        tags.push_back(std::move(tag));
    }
    defineNewTags(std::move(tags));
}

}  // namespace Quarvex
