/*
 * Holds one dataset's tag values as a list parallel to the tag list of the TagSystem it points to,
 * which must outlive it. The bytes carry no kind, so reads, checks and comparisons look up the tag
 * at the same position. The two lists can differ in length between a change of the tags and the
 * setValues call that brings in converted values, so access by index checks both. Loading from
 * properties or server JSON collects the values aside and replaces the list only once all have
 * passed.
 */
#include "dataset/TagValues.h"

#include "dataset/TagSystem.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace Quarvex {

namespace {

// Compares by meaning rather than by bytes, so a float of -0.0 counts as default, while NaN does
// not.
bool isDefault(TagType::Kind kind, TagValue value)
{
    switch (kind) {
    case TagType::Bool:
        return !value.asBool();
    case TagType::Enum:
        return value.asEnum() == 0;
    case TagType::Float:
        return value.asFloat() == 0.0f;
    }
    return false;
}

// A double beyond float's range becomes an infinity rather than an undefined conversion.
float toFloat(double value)
{
    constexpr double kMax = double(std::numeric_limits<float>::max());
    // For example, 1e39 lies above the largest float, about 3.4e38, and becomes infinity. NaN
    // fails both comparisons and reaches the plain conversion.
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return float(value);
}

/// The id as its param's key. Ids are short ASCII texts, copied character by character (no
/// buffer in between, and none at all within the string's own room); others go through UTF-8.
void paramKey(const QString &id, std::string &key)
{
    const int size = id.size();
    key.resize(size_t(size));
    const QChar *const chars = id.constData();
    for (int i = 0; i < size; ++i) {
        // One character outside ASCII discards what was copied so far and converts the whole id.
        // Either way the key equals the toStdString key that configuration writes, since ASCII
        // characters are single, identical bytes in UTF-8.
        if (chars[i].unicode() >= 0x80) {
            key = id.toStdString();
            return;
        }
        key[size_t(i)] = char(chars[i].unicode());
    }
}

}  // namespace

TagValues::TagValues(const TagSystem &tagSystem)
    : m_tagSystem(&tagSystem)
    , m_valueList(tagSystem.defaultTagValues())
{
}

const std::vector<TagType> &TagValues::tagTypes() const
{
    return m_tagSystem->tagTypes();
}

// Returns a copy, because an index out of range yields a temporary: a nameless Bool tag with a
// newly drawn id.
TagType TagValues::type(size_t index) const
{
    if (index < m_valueList.size() && index < tagTypes().size())
        return tagTypes()[index];
    return TagType();
}

// The typed setters pass their kind, so a mismatch with the tag is refused. Without a kind, the
// caller vouches that the bytes suit the tag.
bool TagValues::setTag(size_t index, TagValue value, std::optional<TagType::Kind> kind)
{
    if (index >= m_valueList.size() || index >= tagTypes().size())
        return false;
    const TagType &tag = tagTypes()[index];
    if (kind && *kind != tag.kind)
        return false;
    // A tag with three choices accepts 0 to 2. Bool and float values have no range to check.
    if (kind.value_or(tag.kind) == TagType::Enum && value.asEnum() >= tag.enumValues.size())
        return false;
    m_valueList[index] = value;
    return true;
}

bool TagValues::setBool(size_t index, bool value)
{
    return setTag(index, TagValue::fromBool(value), TagType::Bool);
}

bool TagValues::setEnum(size_t index, unsigned long value)
{
    return setTag(index, TagValue::fromEnum(value), TagType::Enum);
}

bool TagValues::setFloat(size_t index, float value)
{
    return setTag(index, TagValue::fromFloat(value), TagType::Float);
}

// On failure the result is all zero bits, which the typed getters turn into false, 0 or 0.0. Only
// ok tells that apart from a stored default, and it may be null.
TagValue TagValues::getTag(size_t index, bool *ok, std::optional<TagType::Kind> kind) const
{
    const bool valid = index < m_valueList.size() && index < tagTypes().size()
                       && (!kind || *kind == tagTypes()[index].kind);
    if (ok)
        *ok = valid;
    return valid ? m_valueList[index] : TagValue::fromEnum(0);
}

bool TagValues::getBool(size_t index, bool *ok) const
{
    return getTag(index, ok, TagType::Bool).asBool();
}

unsigned long TagValues::getEnum(size_t index, bool *ok) const
{
    return getTag(index, ok, TagType::Enum).asEnum();
}

float TagValues::getFloat(size_t index, bool *ok) const
{
    return getTag(index, ok, TagType::Float).asFloat();
}

QString TagValues::getEnumName(size_t index, bool *ok) const
{
    const unsigned long choice = getEnum(index, ok);
    // getEnum gives 0 for a tag of another kind, but such a tag has no choices, so the test fails
    // and the empty name is returned with ok false.
    if (index < tagTypes().size() && choice < tagTypes()[index].enumValues.size())
        return tagTypes()[index].enumValues[choice].name;
    if (ok)
        *ok = false;
    return {};
}

// Looks only at positions that both lists have; with no tags at all the answer is true.
bool TagValues::areValuesDefault() const
{
    const std::vector<TagType> &tags = tagTypes();
    for (size_t i = 0; i < tags.size() && i < m_valueList.size(); ++i) {
        if (!isDefault(tags[i].kind, m_valueList[i]))
            return false;
    }
    return true;
}

// Takes values in the order of the current tag list, so output of a TagSystem::ValueConverter
// belongs here only after the list was replaced. Everything is checked before the move, and a
// refusal keeps the old values.
bool TagValues::setValues(std::vector<TagValue> values)
{
    const std::vector<TagType> &tags = tagTypes();
    if (values.size() != tags.size()) {
        QVX_LOG_ERROR("", "Number of values is does not match number of tags");
        return false;
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].kind == TagType::Enum && values[i].asEnum() >= tags[i].enumValues.size()) {
            QVX_LOG_ERROR("", "Enum value is out-of-bound");
            return false;
        }
    }
    m_valueList = std::move(values);
    return true;
}

// Float comparison makes 0.0 and -0.0 equal and NaN different from everything, itself included.
bool TagValues::sameValue(TagType::Kind kind, TagValue a, TagValue b)
{
    switch (kind) {
    case TagType::Bool:
        return a.asBool() == b.asBool();
    case TagType::Enum:
        return a.asEnum() == b.asEnum();
    case TagType::Float:
        return a.asFloat() == b.asFloat();
    }
    return false;
}

// The kinds come from this object's tags; whether other refers to the same TagSystem is not
// checked.
bool TagValues::operator==(const TagValues &other) const
{
    if (m_valueList.size() != other.m_valueList.size())
        return false;
    const std::vector<TagType> &tags = tagTypes();
    for (size_t i = 0; i < tags.size() && i < m_valueList.size(); ++i) {
        if (!sameValue(tags[i].kind, m_valueList[i], other.m_valueList[i]))
            return false;
    }
    return true;
}

void TagValues::configuration(Properties *properties) const
{
    if (!properties)
        return;
    const std::vector<TagType> &tags = tagTypes();
    for (size_t i = 0; i < tags.size() && i < m_valueList.size(); ++i) {
        // Keyed by tag id rather than name or position, so renaming or moving a tag does not
        // orphan its saved value.
        const std::string key = tags[i].id.toStdString();
        switch (tags[i].kind) {
        case TagType::Enum:
            // Saved as a position among the choices, not as a choice id, so it has meaning only
            // together with the saved choice order.
            properties->setParam(key, m_valueList[i].asEnum());
            break;
        case TagType::Bool:
            properties->setParam(key, m_valueList[i].asBool());
            break;
        case TagType::Float:
            properties->setParam(key, m_valueList[i].asFloat());
            break;
        }
    }
}

void TagValues::configure(const Properties *properties)
{
    if (!properties)
        return;
    const std::vector<TagType> &tags = tagTypes();
    // Read into a list of this call's own (on the stack for the usual few tags), so that an error
    // leaves the values as they were; then copied into the kept room of the record's list.
    constexpr size_t kOnStack = 16;
    // Starts uninitialised; the loop below fills the first tags.size() entries before they are
    // read. Up to 16 tags stay here, and a seventeenth moves the whole list to the heap.
    TagValue onStack[kOnStack];
    std::vector<TagValue> onHeap;
    TagValue *values = onStack;
    if (tags.size() > kOnStack) {
        onHeap.resize(tags.size());
        values = onHeap.data();
    }
    // Declared outside the loop so that its storage is reused from key to key.
    std::string key;
    for (size_t i = 0; i < tags.size(); ++i) {
        paramKey(tags[i].id, key);
        switch (tags[i].kind) {
        case TagType::Enum: {
            uint64_t index = 0;
            properties->param(key, index);
            // The saved index may not fit the present choices; throwing here happens before
            // m_valueList is touched.
            if (index >= tags[i].enumValues.size())
                throw FileFormatError("Enum value is out-of-bound");
            values[i] = TagValue::fromEnum(index);
            break;
        }
        case TagType::Bool: {
            bool flag = false;
            properties->param(key, flag);
            values[i] = TagValue::fromBool(flag);
            break;
        }
        case TagType::Float: {
            float number = 0.0f;
            properties->param(key, number);
            values[i] = TagValue::fromFloat(number);
            break;
        }
        }
    }
    // As many values as tags, every enum index checked above.
    m_valueList.assign(values, values + tags.size());
}

// Indexes the server's entries by id and then walks the tag list, so the order of the JSON does
// not matter. Each tag needs an entry, while entries for unknown ids are ignored.
void TagValues::configureFromRemote(const QJsonArray &json)
{
    std::map<QString, QJsonObject> byId;
    for (const QJsonValue &element : json) {
        if (!element.isObject())
            throw FileFormatError("Invalid tag value (not an object)");
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        if (!id.isDouble())
            throw FileFormatError("Invalid tag value (missing id)");
        // If an id occurs twice, the later entry replaces the earlier one.
        byId[QString::number(id.toInt())] = object;
    }

    const std::vector<TagType> &tags = tagTypes();
    std::vector<TagValue> values(tags.size(), TagValue::fromEnum(0));
    for (size_t i = 0; i < tags.size(); ++i) {
        const TagType &tag = tags[i];
        const auto found = byId.find(tag.id);
        if (found == byId.end())
            throw FileFormatError("Missing tag with id " + tag.id.toStdString());
        // A missing "value" comes back as undefined, which fails the type test of each kind and
        // throws.
        const QJsonValue value = found->second.value(QStringLiteral("value"));
        switch (tag.kind) {
        case TagType::Enum: {
            if (!value.isString())
                throw FileFormatError("Invalid tag value: expected string");
            const QString text = value.toString();
            // The server sends the choice's name, so its position is searched: with choices "low"
            // and "high", "high" gives 1. The first of several equal names wins.
            size_t choice = 0;
            while (choice < tag.enumValues.size() && tag.enumValues[choice].name != text)
                ++choice;
            if (choice == tag.enumValues.size())
                throw FileFormatError("Invalid tag value: enum value does not exist");
            values[i] = TagValue::fromEnum(choice);
            break;
        }
        case TagType::Float:
            if (!value.isDouble())
                throw FileFormatError("Invalid tag value: expected float");
            values[i] = TagValue::fromFloat(toFloat(value.toDouble()));
            break;
        case TagType::Bool:
            if (!value.isBool())
                throw FileFormatError("Invalid tag value: expected boolean");
            values[i] = TagValue::fromBool(value.toBool());
            break;
        }
    }
    // The list has one value per tag and each choice index was found in its tag, so both checks in
    // setValues pass.
    setValues(std::move(values));
}

}  // namespace Quarvex
