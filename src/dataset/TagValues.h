#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Configurable.h>

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QJsonArray;

namespace Quarvex {

class Properties;
class TagSystem;

/// One dataset's tag values, one per tag of the project's tag system and in its order.
/// Invariants: as many values as tags; every enum index is below its tag's choice count.
class TagValues : public Configurable
{
public:
    /// Binds to the tag system (not owned; must outlive this) with one default value per tag.
    explicit TagValues(const TagSystem &tagSystem);

    /// Writes one typed param per tag, named by the tag's id.
    void configuration(Properties *properties) const override;
    /// Reads the param of every current tag (missing ones give the default); throws
    /// std::runtime_error "Enum value is out-of-bound" without changing anything.
    void configure(const Properties *properties) override;
    /// Reads the server's [{"id": n, "value": ...}] form; throws std::runtime_error on bad input,
    /// leaving the values unchanged.
    void configureFromRemote(const QJsonArray &json);

    const std::vector<TagValue> &values() const { return m_valueList; }
    /// Copy of the tag at index, or a fresh default tag when index is past the end.
    TagType type(size_t index) const;

    /// False (nothing stored) for a bad index, a kind other than the tag's, or an enum index
    /// not below the tag's choice count.
    bool setTag(size_t index, TagValue value, std::optional<TagType::Kind> kind);
    bool setTag(size_t index, TagValue value) { return setTag(index, value, std::nullopt); }
    bool setBool(size_t index, bool value);
    bool setEnum(size_t index, unsigned long value);
    bool setFloat(size_t index, float value);

    /// The stored value; all zero with *ok false for a bad index or a kind other than the tag's.
    TagValue getTag(size_t index, bool *ok, std::optional<TagType::Kind> kind) const;
    TagValue getTag(size_t index, bool *ok) const { return getTag(index, ok, std::nullopt); }
    bool getBool(size_t index, bool *ok) const;
    unsigned long getEnum(size_t index, bool *ok) const;
    float getFloat(size_t index, bool *ok) const;
    /// The name of the chosen choice, or "" with *ok false.
    QString getEnumName(size_t index, bool *ok) const;

    /// Whether two values read the same as the kind; a NaN float equals nothing.
    static bool sameValue(TagType::Kind kind, TagValue a, TagValue b);

    /// Whether every value is its kind's default (-0.0 is, NaN is not).
    bool areValuesDefault() const;

    /// Replaces all values; false (logged, values kept) on a count mismatch or an enum index out
    /// of range.
    bool setValues(std::vector<TagValue> values);

    /// Compares the values as this object's tags read them (float comparison for floats).
    bool operator==(const TagValues &other) const;
    bool operator!=(const TagValues &other) const { return !(*this == other); }

private:
    const std::vector<TagType> &tagTypes() const;

    const TagSystem *m_tagSystem;
    std::vector<TagValue> m_valueList;
};

}  // namespace Quarvex
