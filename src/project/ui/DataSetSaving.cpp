#include "project/ui/DataSetSaving.h"

#include "common/WorkerWait.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetSaveJob.h"
#include "network/Network.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace Quarvex::UI {

namespace {

/// The callback asked on the thread of the application object, the caller waiting for its
/// answer; that thread runs its event loop meanwhile (runOnWorkerAndWait). The answer comes back
/// through a promise rather than a blocking queued call, so that the worker's wait is ordered
/// after the question by the standard library's own synchronisation, which the thread sanitizer
/// can follow. A question that is never asked (the application's event loop gone first) answers
/// Discard, as the dialog's own close would.
ProjectContext::FailureCallback askedOnGuiThread(ProjectContext::FailureCallback ask)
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

}  // namespace

Utils::Expected<void> saveDataSetBehindProgress(DataSet &dataSet, QWidget *parent)
{
    auto begun = dataSet.beginSave();
    if (!begun)
        return Utils::makeUnexpected(std::move(begun).error());
    DataSet::SaveJob &job = **begun;
    job.setFailureCallback(askedOnGuiThread(job.failureCallback()));
    {
        ProgressDialog dialog(getProgressParent(parent), Qt::FramelessWindowHint | Qt::Dialog);
        dialog.setObjectName(QStringLiteral("DataSetSaveDialog"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.hideCancelButton();
        const std::unique_ptr<Progress::Task> busy = dialog.addBusyIndicator(
            QCoreApplication::translate("DataSetSaving", "Saving...").toStdString());
        dialog.show();
        runOnWorkerAndWait("DataSetSave", [&job] {
            const Network::TransferHandleScope transfers;
            job.write(nullptr);
        });
        dialog.hide();
    }
    // The window took no input, but a server may have taken the dataset away meanwhile.
    if (!job.dataSetAlive())
        return Utils::makeUnexpected(std::string("The dataset was closed while it was saved."));
    return dataSet.finishSave(job);
}

}  // namespace Quarvex::UI
