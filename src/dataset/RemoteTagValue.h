#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <QJsonObject>

namespace Quarvex {

/// One tag value as the annotation server takes it: {"id": the tag's id (a number where the id
/// is one), "value": the flag, the choice's name or the number}; a choice outside the tag's list
/// has no "value".
QJsonObject remoteTagValue(const TagType &type, TagValue value);

}  // namespace Quarvex
