#pragma once

#include "dataset/DataSet.h"
#include "dataset/ProjectContext.h"

#include <Quarvex/Core/Expected.h>

#include <functional>

namespace Quarvex {

class Progress;

/// `ask` put on the thread of the application object when it is called from another: the
/// caller waits for the answer while that thread runs its event loop (runOnWorkerAndWait()). A
/// question that is never asked (the application's event loop gone first) answers Discard, as
/// the dialog's own close would. Empty stays empty.
ProjectContext::FailureCallback askedOnApplicationThread(ProjectContext::FailureCallback ask);

/// DataSet::save() with `write` running the job's writes where the caller wants them (a worker,
/// the storage's requests): the save begun and its failure question put on this thread first,
/// and finished after, unless the dataset was closed meanwhile (error). GUI thread.
Utils::Expected<void> saveDataSetWith(DataSet &dataSet,
                                      const std::function<void(DataSet::SaveJob &job)> &write);

/// DataSet::save() with the layers written as the project storage's requests are sent
/// (ProjectStorage::runRequests()): a server's from a worker while this thread's event loop
/// turns behind the caller's progress window, where a failed layer's question is asked; a
/// project folder's here with `progress`. A dataset closed meanwhile is not finished (error).
/// GUI thread.
Utils::Expected<void> saveThroughStorageRequests(DataSet &dataSet, Progress *progress);

}  // namespace Quarvex
