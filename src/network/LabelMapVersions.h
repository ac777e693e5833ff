#pragma once

#include <Quarvex/Core/Progress.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// One stored version of a dataset's label map on the annotation server.
struct LabelMapVersionInfo
{
    QString name;          ///< the version's comment; empty for none or "<unnamed>"
    QString lastModified;  ///< the server's time stamp text
    int id = 0;
    QString creator;  ///< display name of the user who stored it
    /// The version number: -1 when the server sends null, 0 when it sends nothing usable.
    int version = 0;
};

/// The entries of a version list body (a JSON array); anything else gives none.
std::vector<LabelMapVersionInfo> parseLabelMapVersions(const QByteArray &body);

/// GET <layer>?all_versions=true, where <layer> is "<project>/datasets/<id>/layers/<layer id>".
/// Empty on any failure; nothing is reported.
std::vector<LabelMapVersionInfo> getLabelMapVersions(const Filesystem::Url &layerUrl,
                                                     AuthorizationProvider &provider);

/// The stored file of one version: GET <layer>/download?version=<n>. Nothing on failure (logged
/// as "Could not retrieve specific version of labelmap from server").
std::optional<std::vector<uint8_t>> downloadLabelMapVersion(const Filesystem::Url &layerUrl,
                                                            int version,
                                                            AuthorizationProvider &provider,
                                                            Progress::Task *task);

/// Names a stored version: PUT <layer>?version=<n> with {"name": name}. False on failure
/// (logged as "Could not update labelmap comment").
bool updateLabelMapName(const Filesystem::Url &layerUrl, int version, const QString &name,
                        AuthorizationProvider &provider);

/// "<project>/datasets/<dataset id>/layers/<layer id>", the parts percent-encoded.
Filesystem::Url labelMapLayerUrl(const QString &projectUrl, const QString &dataSetId,
                                 const QString &layerId);

}  // namespace Quarvex::Network
