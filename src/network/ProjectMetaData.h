#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Progress.h>

#include <QJsonObject>

#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// The metadata object of a server project (GET <project>/meta_data). A server that cannot be
/// reached or a failure status give an error (Refused, NotFound or Io by the status), a body that
/// is not a JSON object a FileFormat error, so that a caller never mistakes a failed read for a
/// project without metadata. Cancelling `task` (may be null) aborts the transfer, which then
/// fails as a transfer failure.
Utils::Expected<QJsonObject, Error> getProjectMetaData(const Filesystem::Url &projectUrl,
                                                       AuthorizationProvider &provider,
                                                       Progress::Task *task = nullptr);

/// Replaces the metadata object of a server project (PUT <project>/meta_data); an error as for
/// getProjectMetaData() when the server does not take it or `task` was cancelled.
Utils::Expected<void, Error> updateProjectMetaData(const Filesystem::Url &projectUrl,
                                                   AuthorizationProvider &provider,
                                                   const QJsonObject &metaData,
                                                   Progress::Task *task = nullptr);

}  // namespace Quarvex::Network
