#pragma once

#include "common/DatasetLock.h"

#include <optional>
#include <string>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// Takes the edit lock of a dataset under the token, or renews it when the token already holds
/// it (PUT <project>/datasets/<id>/lock/<token>). The lock lasts the "expires_in" seconds of the
/// answer, 180 when it names none. Nothing when the server refuses (logged).
std::optional<DatasetLock> lockDataset(const Filesystem::Url &projectUrl,
                                       const std::string &datasetId, const std::string &token,
                                       AuthorizationProvider &provider);
/// Releases the lock held under the token; false when the server refuses (logged).
bool unlockDataset(const Filesystem::Url &projectUrl, const std::string &datasetId,
                   const std::string &token, AuthorizationProvider &provider);

}  // namespace Quarvex::Network
