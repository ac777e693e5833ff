/*
 * Fetches a server's self-description with one unauthenticated GET and copies the JSON fields into
 * a plain struct; the version query reuses that request and keeps one field.
 */
#include "network/ServerInfo.h"

#include "network/Network.h"

#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonObject>

namespace Quarvex::Network {

Utils::Expected<ServerInfo, HttpError> getServerInfo(const Filesystem::Url &serverUrl)
{
    // Has to live across the request, whose size limit it lowers.
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(Filesystem::Url(serverUrl.string() + "/api/v1/info"), RequestType::Get,
                          ContentType::None, ByteBufferView(), true, nullptr);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(HttpError{response.status, std::string()});

    const QJsonObject object = response.document().object();
    ServerInfo info;
    info.name = object.value(QStringLiteral("name")).toString().toStdString();
    info.version = object.value(QStringLiteral("version")).toString().toStdString();
    // An element that is no string is still added, as an empty one.
    for (const QJsonValue &loader :
         object.value(QStringLiteral("supported_data_source_loaders")).toArray()) {
        info.supportedDataSourceLoaders.push_back(loader.toString().toStdString());
    }
    return info;
}

std::string getServerVersion(const Filesystem::Url &serverUrl)
{
    // An empty result therefore means either a failed request or an answer without a version.
    auto info = getServerInfo(serverUrl);
    return info ? info->version : std::string();
}

}  // namespace Quarvex::Network
