/*
 * Runs a dataset save in three steps: the calling thread begins the job, the caller's function
 * decides where its writes run, and the calling thread finishes it. The failure callback is
 * wrapped before the writes start, since a worker may need its answer halfway through. An error
 * from begin() ends the save before any layer is written.
 */
#include "dataset/DataSetSaveRequests.h"

#include "common/WorkerWait.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/ProjectStorage.h"

#include <QCoreApplication>

#include <string>
#include <tuple>
#include <utility>

namespace Quarvex {

ProjectContext::FailureCallback askedOnApplicationThread(ProjectContext::FailureCallback ask)
{
    // Without an application object there is no thread to hand the question to, so the callback is
    // returned unwrapped.
    if (!ask || !QCoreApplication::instance())
        return ask;
    using Answer = std::tuple<ProjectContext::FailureAction, std::string>;
    return [ask = std::move(ask)](std::string message) -> Answer {
        Answer answer{ProjectContext::FailureAction::Discard, std::string()};
        // The lambda captures by reference, which relies on this call waiting until the question
        // was answered or given up.
        runOnApplicationThreadAndWait([&] { answer = ask(std::move(message)); });
        return answer;
    };
}

Utils::Expected<void> saveDataSetWith(DataSet &dataSet,
                                      const std::function<void(DataSet::SaveJob &job)> &write)
{
    auto begun = DataSet::SaveJob::begin(dataSet);
    if (!begun)
        return Utils::makeUnexpected(std::move(begun).error());
    DataSet::SaveJob &job = **begun;
    job.setFailureCallback(askedOnApplicationThread(job.failureCallback()));
    write(job);
    // A server may have taken the dataset away while the event loop turned.
    if (!job.dataSetAlive())
        return Utils::makeUnexpected(std::string("The dataset was closed while it was saved."));
    return job.finish(dataSet);
}

Utils::Expected<void> saveThroughStorageRequests(DataSet &dataSet, Progress *progress)
{
    ProjectStorage &storage = dataSet.descriptor().project().storage();
    return saveDataSetWith(dataSet, [&](DataSet::SaveJob &job) {
        storage.runRequests(progress,
                            [&job](Progress *requestProgress) { job.write(requestProgress); });
    });
}

}  // namespace Quarvex
