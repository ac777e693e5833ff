/*
 * Moves the content of a dataset's layers to and from the server: label map files, geometric
 * annotations and preview images. Saves go out as multipart forms and report just whether the
 * server accepted them; loads are plain GET requests that return the raw body without parsing it.
 * Both layer saves pass on a lock token, which the caller must have obtained beforehand.
 */
#include "network/LayerEndpoints.h"

#include "network/Network.h"
#include "network/Upload.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

namespace Quarvex::Network {

bool saveLabelMap(const Filesystem::Url &layerUrl, const QByteArray &nativeFile,
                  const QByteArray &thumbnailPng, bool hasData, int projectRevision,
                  const std::string &lockToken, AuthorizationProvider &provider, Progress *progress)
{
    // The "is_empty" part is the inverse of hasData: true sends "false". The file names are fixed
    // and the same for each upload; the revision travels as decimal text.
    const std::vector<FormPart> parts{
        formPart("file", nativeFile, "application/octet-stream", "bob.qvf"),
        formPart("thumbnail", thumbnailPng, "application/octet-stream", "bob.png"),
        formPart("is_empty", hasData ? "false" : "true"),
        formPart("lock_token", QByteArray::fromStdString(lockToken)),
        formPart("project_revision", QByteArray::number(projectRevision)),
    };
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Uploading label map...") : nullptr;
    const Response response
        = sendForm(layerUrl, &provider, RequestType::Post, parts, false, task.get());
    return isSuccessStatus(response.status);
}

Utils::Expected<std::optional<QByteArray>, HttpError>
downloadLayerFile(const Filesystem::Url &layerUrl, AuthorizationProvider &provider,
                  Progress::Task *task)
{
    // "/download" is appended to the address as text, so layerUrl must end with the layer itself,
    // without a query or a trailing slash.
    const Response response
        = blockingRequest(Filesystem::Url(layerUrl.string() + "/download"), provider,
                          RequestType::Get, ContentType::None, {}, true, task);
    // A stored file of zero bytes still gives a set optional, which keeps it distinct from the 404
    // case below.
    if (isSuccessStatus(response.status))
        return std::optional<QByteArray>(response.bytes());
    // A success value holding an unset optional. Callers have to check twice: first for an error,
    // then for a file.
    if (response.status == 404)
        return std::optional<QByteArray>();
    return Utils::makeUnexpected(*response.error());
}

std::optional<QByteArray> getLayer(const Filesystem::Url &layerUrl, AuthorizationProvider &provider)
{
    // The layer's annotations, as JSON.
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(layerUrl, provider, RequestType::Get,
                                              ContentType::None, {}, true, nullptr);
    // A layer the server does not know and a failed request look the same here, unlike in
    // downloadLayerFile().
    if (!isSuccessStatus(response.status))
        return std::nullopt;
    return response.bytes();
}

bool saveGeometricAnnotations(const Filesystem::Url &layerUrl, const QByteArray &annotationsJson,
                              const std::string &lockToken, AuthorizationProvider &provider,
                              Progress *progress)
{
    const std::vector<FormPart> parts{
        formPart("lock_token", QByteArray::fromStdString(lockToken), "multipart/form-data"),
        formPart("annotations", annotationsJson, "application/json"),
    };
    QVX_LOG_DEBUG("Request", "{}", annotationsJson.toStdString());
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Uploading annotations...") : nullptr;
    const Response response
        = sendForm(layerUrl, &provider, RequestType::Post, parts, true, task.get());
    // Logged before the status is looked at, so the answer to a refused save shows up in the debug
    // log as well.
    QVX_LOG_DEBUG("Request", "{}", response.bytes().toStdString());
    return isSuccessStatus(response.status);
}

bool saveThumbnail(const Filesystem::Url &thumbnailUrl, const QByteArray &png,
                   AuthorizationProvider &provider)
{
    // No lock token goes with this request, unlike the two saves above, and no progress task is
    // attached.
    const Response response = sendForm(
        thumbnailUrl, &provider, RequestType::Put,
        {formPart("file", png, "application/octet-stream", "thumbnail.png")}, true, nullptr);
    return isSuccessStatus(response.status);
}

}  // namespace Quarvex::Network
