/*
 * Runs the write step of a dataset save on a worker thread behind an application-modal busy
 * dialog; saveDataSetWith hands over the job, and its result goes back to the caller unchanged.
 */
#include "project/ui/DataSetSaving.h"

#include "common/WorkerWait.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/DataSetSaveRequests.h"
#include "network/Network.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <utility>

namespace Quarvex::UI {

Utils::Expected<void> saveDataSetBehindProgress(DataSet &dataSet, QWidget *parent)
{
    return saveDataSetWith(dataSet, [parent](DataSet::SaveJob &job) {
        ProgressDialog dialog(getProgressParent(parent), Qt::FramelessWindowHint | Qt::Dialog);
        dialog.setObjectName(QStringLiteral("DataSetSaveDialog"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.hideCancelButton();
        // Declared after the dialog, so it is destroyed before the dialog it belongs to.
        const std::unique_ptr<Progress::Task> busy = dialog.addBusyIndicator(
            QCoreApplication::translate("DataSetSaving", "Saving...").toStdString());
        dialog.show();
        // The worker uses the job by reference, so this call must not return before the write has
        // ended.
        runOnWorkerAndWait("DataSetSave", [&job] {
            const Network::TransferHandleScope transfers;
            job.write(nullptr);
        });
        dialog.hide();
    });
}

}  // namespace Quarvex::UI
