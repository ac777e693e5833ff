#include "dataset/RemoteTagValue.h"

namespace Quarvex {

QJsonObject remoteTagValue(const TagType &type, TagValue value)
{
    // Server tag ids are numbers; a project folder's own ids are sent as they are.
    bool numeric = false;
    const int serverId = type.id.toInt(&numeric);
    QJsonObject tag{{QStringLiteral("id"), numeric ? QJsonValue(serverId) : QJsonValue(type.id)}};
    switch (type.kind) {
    case TagType::Bool:
        tag.insert(QStringLiteral("value"), value.asBool());
        break;
    case TagType::Enum:
        if (value.asEnum() < type.enumValues.size())
            tag.insert(QStringLiteral("value"), type.enumValues[value.asEnum()].name);
        break;
    case TagType::Float:
        tag.insert(QStringLiteral("value"), double(value.asFloat()));
        break;
    }
    return tag;
}

}  // namespace Quarvex
