#pragma once

#include <Quarvex/Core/Expected.h>

#include <QJsonObject>

#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// The metadata object of a server project (GET <project>/meta_data). A server that cannot be
/// reached, a failure status or a body that is not a JSON object give an error text, so that a
/// caller never mistakes a failed read for a project without metadata.
Utils::Expected<QJsonObject, std::string> getProjectMetaData(const Filesystem::Url &projectUrl,
                                                             AuthorizationProvider &provider);

/// Replaces the metadata object of a server project (PUT <project>/meta_data); "" on success,
/// else the error text.
std::string updateProjectMetaData(const Filesystem::Url &projectUrl,
                                  AuthorizationProvider &provider, const QJsonObject &metaData);

}  // namespace Quarvex::Network
