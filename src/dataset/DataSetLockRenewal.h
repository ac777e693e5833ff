#pragma once

#include "common/DatasetLock.h"
#include "dataset/DataSet.h"
#include "dataset/ProjectStorage.h"

#include <optional>
#include <string>

namespace Quarvex {

/// One renewal of the server edit lock a loaded dataset holds, prepared on the dataset's thread
/// (the GUI thread) so that its request may be sent on a worker while the dataset stays
/// editable; the answer is taken on the dataset's thread again. DataSet::refreshLock() is the
/// same in a row on one thread.
class DataSet::LockRenewal
{
public:
    /// The renewal of the lock `dataSet` holds now; empty without a held lock.
    explicit LockRenewal(const DataSet &dataSet);

    explicit operator bool() const { return static_cast<bool>(m_request); }
    /// The token of the lock it renews; empty without one.
    const std::string &token() const { return m_token; }
    /// The request: touches neither the dataset nor its record, so it may run on any thread
    /// (one that holds a transfer handle). Empty without a held lock.
    const ProjectStorage::LockRequest &request() const { return m_request; }

    /// Takes the answer of a renewal prepared while `token` was held: a renewed lock replaces
    /// the held one, a refusal keeps it (logged). An answer for a token no longer held is
    /// dropped. The dataset's thread.
    static void take(DataSet &dataSet, const std::string &token,
                     std::optional<Network::DatasetLock> renewed);

private:
    std::string m_token;
    ProjectStorage::LockRequest m_request;
};

}  // namespace Quarvex
