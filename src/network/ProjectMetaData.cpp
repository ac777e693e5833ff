/*
 * Reads and replaces a project's metadata through one "/meta_data" resource. Both calls turn a
 * failure status into an error through requestFailed(), so callers handle the same codes for
 * reading and writing. An update sends the complete object and merges nothing, so a caller that
 * changes one key has to send the others along.
 */
#include "network/ProjectMetaData.h"

#include "common/JsonText.h"
#include "network/Network.h"

#include <Quarvex/Core/Url.h>

#include <QJsonDocument>
#include <QJsonParseError>

namespace Quarvex::Network {

namespace {

/// A request for the metadata the server did not grant: refused for missing rights, not found
/// for an unknown project, a transfer failure otherwise.
Utils::Unexpected<Error> requestFailed(const char *what, HttpStatus status)
{
    // Io stays for every other status, including the 500 that a failed or cancelled transfer
    // reports. A 404 while reading gives NotFound and "The project's metadata could not be read:
    // Not Found".
    Error::Code code = Error::Code::Io;
    if (status == 401 || status == 403)
        code = Error::Code::Refused;
    else if (status == 404)
        code = Error::Code::NotFound;
    return makeError(code, std::string("The project's metadata could not be ") + what + ": "
                               + messageFromHttpStatus(status));
}

}  // namespace

Utils::Expected<QJsonObject, Error> getProjectMetaData(const Filesystem::Url &projectUrl,
                                                       AuthorizationProvider &provider,
                                                       Progress::Task *task)
{
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(projectResourceUrl(projectUrl, "/meta_data"), provider, RequestType::Get,
                          ContentType::None, {}, true, task);
    if (!isSuccessStatus(response.status))
        return requestFailed("read", response.status);
    QJsonParseError error;
    // The parse error is asked for so that a broken body becomes an error instead of passing as an
    // empty object. A valid "{}" is a success.
    const QJsonDocument document = Utils::jsonDocument(response.bytes(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return makeError(Error::Code::FileFormat, "The project's metadata is not a JSON object");
    return document.object();
}

Utils::Expected<void, Error> updateProjectMetaData(const Filesystem::Url &projectUrl,
                                                   AuthorizationProvider &provider,
                                                   const QJsonObject &metaData,
                                                   Progress::Task *task)
{
    // The request only views these bytes, so the array has to stay alive until the blocking call
    // returns.
    const QByteArray body = QJsonDocument(metaData).toJson(QJsonDocument::Compact);
    const Response response
        = blockingRequest(projectResourceUrl(projectUrl, "/meta_data"), provider, RequestType::Put,
                          ContentType::Json, bodyView(body), false, task);
    if (!isSuccessStatus(response.status))
        return requestFailed("stored", response.status);
    return {};
}

}  // namespace Quarvex::Network
