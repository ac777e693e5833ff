/*
 * Gives each tag definition a fresh id, a zero default and a full comparison, which TagSystem uses
 * to skip replacements that change nothing.
 */
#include "dataset/TagType.h"

#include "common/Utils.h"

namespace Quarvex {

TagType::TagType()
    : id(Utils::generateUniqueID())
{
}

TagValue TagType::defaultTagValue() const
{
    return TagValue::fromEnum(0);
}

void TagType::appendNewEnumValue(QString name)
{
    if (kind != Enum)
        return;
    enumValues.push_back({std::move(name), Utils::generateUniqueID()});
}

// The order of the choices counts too.
bool TagType::operator==(const TagType &other) const
{
    return name == other.name && id == other.id && color == other.color && kind == other.kind
           && enumValues == other.enumValues && locked == other.locked;
}

}  // namespace Quarvex
