#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Net/HttpError.h>

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// Stores a label map (POST <layer> as a multipart form): the native file, its PNG preview,
/// whether it is empty, the project's revision and the lock token under which the dataset is
/// held. True when the server accepted it.
bool saveLabelMap(const Filesystem::Url &layerUrl, const QByteArray &nativeFile,
                  const QByteArray &thumbnailPng, bool hasData, int projectRevision,
                  const std::string &lockToken, AuthorizationProvider &provider,
                  Progress *progress);

/// The stored native file of a layer (GET <layer>/download): nothing when the server holds none
/// (404), the error for any other failure (409: the server is still converting the label map
/// after a project change).
Utils::Expected<std::optional<QByteArray>, HttpError>
downloadLayerFile(const Filesystem::Url &layerUrl, AuthorizationProvider &provider,
                  Progress::Task *task);

/// The body of GET <layer> (the layer's annotations as a JSON object); nothing on failure.
std::optional<QByteArray> getLayer(const Filesystem::Url &layerUrl,
                                   AuthorizationProvider &provider);

/// Stores a layer's annotations (POST <layer>: "lock_token" and "annotations", the JSON array
/// text). True when the server accepted them.
bool saveGeometricAnnotations(const Filesystem::Url &layerUrl, const QByteArray &annotationsJson,
                              const std::string &lockToken, AuthorizationProvider &provider,
                              Progress *progress);

/// Replaces a dataset's preview (PUT <dataset>/thumbnail, part "file"); true when accepted.
bool saveThumbnail(const Filesystem::Url &thumbnailUrl, const QByteArray &png,
                   AuthorizationProvider &provider);

}  // namespace Quarvex::Network
