#include "project/ui/DataSetSaving.h"

#include "common/WorkerWait.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetSaveJob.h"
#include "network/Network.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace Quarvex::UI {

namespace {

/// The callback asked on the thread of the application object, the caller waiting for its
/// answer; that thread runs its event loop meanwhile (runOnWorkerAndWait).
ProjectContext::FailureCallback askedOnGuiThread(ProjectContext::FailureCallback ask)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!ask || !application)
        return ask;
    return [ask = std::move(ask), application](std::string message) {
        std::tuple<ProjectContext::FailureAction, std::string> answer{
            ProjectContext::FailureAction::Discard, std::string()};
        QMetaObject::invokeMethod(
            application, [&answer, &ask, &message] { answer = ask(std::move(message)); },
            Qt::BlockingQueuedConnection);
        return answer;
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
