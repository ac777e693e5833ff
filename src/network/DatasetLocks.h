#pragma once

#include "common/DatasetLock.h"

#include <Quarvex/Core/Progress.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// Takes the edit lock of a dataset under the token, or renews it when the token already holds
/// it (PUT <project>/datasets/<id>/lock/<token>). The lock lasts the "expires_in" seconds of the
/// answer, 180 when it names none. Nothing when the server refuses (logged). Cancelling `task`
/// (may be null) aborts the request, which then counts as refused.
std::optional<DatasetLock> lockDataset(const Filesystem::Url &projectUrl,
                                       const std::string &datasetId, const std::string &token,
                                       AuthorizationProvider &provider,
                                       Progress::Task *task = nullptr);
/// The datasets locked on the server (GET <project>/locks) as decimal ids, an element without
/// "dataset" as "-1"; nothing when the request fails or the answer is no array (logged).
std::optional<std::vector<QString>> getLocksState(const Filesystem::Url &projectUrl,
                                                  AuthorizationProvider &provider);
/// Releases the lock held under the token; false when the server refuses (logged). Cancelling
/// `task` (may be null) aborts the request, which then counts as refused.
bool unlockDataset(const Filesystem::Url &projectUrl, const std::string &datasetId,
                   const std::string &token, AuthorizationProvider &provider,
                   Progress::Task *task = nullptr);
/// Sends the release of the lock held under the token from the process's release worker
/// (LockReleases::process()) and returns at once; a later lockDataset() of the dataset waits
/// for it. `released` (may be empty) gets the outcome on the worker.
void unlockDatasetLater(Filesystem::Url projectUrl, std::string datasetId, std::string token,
                        std::shared_ptr<AuthorizationProvider> provider,
                        std::function<void(bool released)> released = {});

}  // namespace Quarvex::Network
