#pragma once

#include "common/DatasetLock.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Progress.h>

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace Quarvex {

class ProjectContext;

/// The edit locks of a project's datasets: taken for an import or for the loaded dataset,
/// renewed and released. A project's storage hands out its own (ProjectStorage::locks()): a
/// server grants and refuses them, a project folder holds every dataset's lock itself. Used on
/// the project's thread except where a function says otherwise.
class DatasetEditLocks
{
public:
    /// The outcome of an operation that returns nothing.
    using Result = Utils::Expected<void, Error>;
    /// A request of acquireDatasetLock() prepared on the project's thread for being sent on
    /// another: it keeps what it needs, touches neither the project nor its records and may run
    /// on a worker (which holds a transfer handle); cancelling `task` (may be null) aborts the
    /// request, which then counts as refused.
    using LockRequest = std::function<std::optional<Network::DatasetLock>(Progress::Task *task)>;

    virtual ~DatasetEditLocks() = default;

    /// True when the user holds the edit lock of the dataset.
    virtual bool hasDatasetLock(const QString &datasetId) const = 0;
    /// Takes the edit lock of a dataset for an import under the token; Refused when it was not
    /// granted. Released with releaseDatasetLock().
    virtual Result lockDataset(const ProjectContext &project, const QString &datasetId,
                               const std::string &token)
        = 0;
    /// Takes the server's edit lock of a dataset for the loaded dataset under the token, or
    /// renews it when the token holds it already; nothing when it was refused or where datasets
    /// have no server lock.
    virtual std::optional<Network::DatasetLock> acquireDatasetLock(const ProjectContext &project,
                                                                   const QString &datasetId,
                                                                   const std::string &token)
        = 0;
    virtual LockRequest prepareDatasetLock(const ProjectContext &project, const QString &datasetId,
                                           const std::string &token)
        = 0;
    /// Releases a lock of acquireDatasetLock().
    virtual Result releaseDatasetLock(const ProjectContext &project, const QString &datasetId,
                                      const std::string &token)
        = 0;
    /// Releases a lock of acquireDatasetLock() without waiting for the server: the request is
    /// sent from a worker, and a later acquireDatasetLock() or lockDataset() of the dataset is
    /// sent only after it. `released` (may be empty) gets the outcome, on that worker where a
    /// server answers it; a refusal is logged. Takes nothing of the project along.
    virtual void releaseDatasetLockLater(const ProjectContext &project, const QString &datasetId,
                                         const std::string &token,
                                         std::function<void(bool released)> released)
        = 0;
};

}  // namespace Quarvex
