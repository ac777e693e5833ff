#include "network/ProjectMetaData.h"

#include "network/Network.h"

#include <Quarvex/Core/Url.h>

#include <QJsonDocument>
#include <QJsonParseError>

namespace Quarvex::Network {

Utils::Expected<QJsonObject, std::string> getProjectMetaData(const Filesystem::Url &projectUrl,
                                                             AuthorizationProvider &provider)
{
    const Response response
        = blockingRequest(projectResourceUrl(projectUrl, "/meta_data"), provider, RequestType::Get,
                          ContentType::None, {}, true, nullptr);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected("The project's metadata could not be read: "
                                     + messageFromHttpStatus(response.status));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char *>(response.body.data()), int(response.body.size())),
        &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Utils::makeUnexpected(std::string("The project's metadata is not a JSON object"));
    return document.object();
}

std::string updateProjectMetaData(const Filesystem::Url &projectUrl,
                                  AuthorizationProvider &provider, const QJsonObject &metaData)
{
    const QByteArray body = QJsonDocument(metaData).toJson(QJsonDocument::Compact);
    const Response response = blockingRequest(
        projectResourceUrl(projectUrl, "/meta_data"), provider, RequestType::Put, ContentType::Json,
        ByteBufferView(reinterpret_cast<const uint8_t *>(body.constData()),
                       std::size_t(body.size())),
        false, nullptr);
    if (!isSuccessStatus(response.status))
        return "The project's metadata could not be stored: "
               + messageFromHttpStatus(response.status);
    return {};
}

}  // namespace Quarvex::Network
