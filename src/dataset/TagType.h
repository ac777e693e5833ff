#pragma once

#include "dataset/TagValue.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <vector>

namespace Quarvex {

/// One tag definition of a project: a yes/no flag, one choice of a list, or a number.
struct TagType
{
    /// Numbering of the project file; the server numbers Enum 2 and Float 1.
    enum Kind : int32_t {
        Bool = 0,
        Enum = 1,
        Float = 2,
    };

    /// One choice of an enum tag; values follow choices by id, the server refers to them by name.
    struct EnumValue
    {
        QString name;
        QString id;

        bool operator==(const EnumValue &other) const
        {
            return name == other.name && id == other.id;
        }
        bool operator!=(const EnumValue &other) const { return !(*this == other); }
    };

    /// Draws a new identifier every time.
    TagType();

    /// All zero bits: false, the first choice or 0.0.
    TagValue defaultTagValue() const;
    /// Appends a choice with a new identifier to an enum tag; other kinds are left alone.
    void appendNewEnumValue(QString name);

    bool operator==(const TagType &other) const;
    bool operator!=(const TagType &other) const { return !(*this == other); }

    QString name;
    QColor color;
    QString id;  ///< unique among all tag and choice identifiers of a project
    bool locked = false;
    Kind kind = Bool;
    std::vector<EnumValue> enumValues;  ///< empty unless kind is Enum
};

}  // namespace Quarvex
