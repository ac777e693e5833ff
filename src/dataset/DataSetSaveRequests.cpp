#include "dataset/DataSetSaveRequests.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/ProjectStorage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace Quarvex {

// The answer comes back through a promise rather than a blocking queued call, so that the
// worker's wait is ordered after the question by the standard library's own synchronisation,
// which the thread sanitizer can follow.
ProjectContext::FailureCallback askedOnApplicationThread(ProjectContext::FailureCallback ask)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!ask || !application)
        return ask;
    using Answer = std::tuple<ProjectContext::FailureAction, std::string>;
    return [ask = std::move(ask), application](std::string message) -> Answer {
        if (QThread::currentThread() == application->thread())
            return ask(std::move(message));
        auto answer = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answered = answer->get_future();
        QMetaObject::invokeMethod(
            application,
            [ask, answer, message = std::move(message)]() mutable {
                try {
                    answer->set_value(ask(std::move(message)));
                } catch (...) {
                    answer->set_exception(std::current_exception());
                }
            },
            Qt::QueuedConnection);
        try {
            return answered.get();
        } catch (const std::future_error &) {
            return {ProjectContext::FailureAction::Discard, std::string()};
        }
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
