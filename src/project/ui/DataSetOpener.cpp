#include "project/ui/DataSetOpener.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetFiles.h"
#include "project/DataSetFileReader.h"
#include "project/Project.h"
#include "project/ui/ProjectUi.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QTimer>

#include <utility>

namespace Quarvex {

DataSetOpener::DataSetOpener(Project &project, QObject *parent)
    : QObject(parent)
    , m_project(project)
    , m_reader(std::make_unique<DataSetFileReader>(project))
{
    connect(m_reader.get(), &DataSetFileReader::filesRead, this, &DataSetOpener::filesRead);
    // A dataset loaded another way (the command line of a host, a test, an experiment) wins
    // over the one still being read.
    m_project.signalBeforeDataSetLoad.connect(this, [this](const DataDescriptor &) {
        if (!m_switching)
            cancel();
    });
}

DataSetOpener::~DataSetOpener()
{
    SignalReceiver::disconnectAll();
    closeFeedback();
    // Waits for a read in flight; its files are dropped.
    m_reader.reset();
}

const QString &DataSetOpener::pending() const
{
    return m_reader->requested();
}

void DataSetOpener::open(DataDescriptor &descriptor, QWidget *parent, Feedback feedback,
                         std::function<void()> whenOpened)
{
    m_parent = parent;
    m_whenOpened = std::move(whenOpened);
    if (pending() == descriptor.identifier()) {
        // Chosen again (a repeated key) while its files are read: the read goes on.
        showFeedback(descriptor, parent, feedback);
        return;
    }
    if (!m_reader->request(descriptor)) {
        // Server data is fetched and cached by the load itself.
        std::function<void()> done = std::exchange(m_whenOpened, {});
        cancel();
        {
            const QScopedValueRollback<bool> switching(m_switching, true);
            UI::switchDataSetWithProgress(m_project, descriptor, parent);
        }
        if (done)
            done();
        return;
    }
    showFeedback(descriptor, parent, feedback);
}

void DataSetOpener::cancel()
{
    m_reader->cancel();
    m_whenOpened = {};
    closeFeedback();
}

void DataSetOpener::filesRead(const QString &readId)
{
    const QString datasetId = readId;  // the reader's own text, cleared below
    closeFeedback();
    std::unique_ptr<DataSetFiles> files = m_reader->take(datasetId);
    m_reader->cancel();  // nothing pending any more
    std::function<void()> done = std::exchange(m_whenOpened, {});
    DataDescriptor *descriptor = m_project.findDescriptorFromID(datasetId);
    const DataSet *current = m_project.currentDataSet();
    if (!files || !descriptor || (current && &current->descriptor() == descriptor))
        return;  // deleted meanwhile, or already open
    {
        const QScopedValueRollback<bool> switching(m_switching, true);
        UI::switchDataSetWithProgress(m_project, *descriptor, m_parent, files.get());
    }
    if (done)
        done();
}

void DataSetOpener::showFeedback(const DataDescriptor &descriptor, QWidget *parent,
                                 Feedback feedback)
{
    if (feedback == Feedback::Quiet) {
        closeFeedback();
        return;
    }
    if (!m_dialog) {
        // Not modal: the user may choose another dataset meanwhile, which replaces this one.
        m_dialog = new ProgressDialog(UI::getProgressParent(parent), Qt::FramelessWindowHint);
        m_dialog->setObjectName(QStringLiteral("OpeningDataSetDialog"));
        // The keys stay with the window: Return or the arrows may choose again.
        m_dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        ProgressDialog *dialog = m_dialog;
        // Cancel (or Escape) marks the task: the read is dropped and the loaded dataset stays.
        // Queued: the task is still being cancelled when the dialog announces it.
        connect(
            dialog, &ProgressDialog::taskStateChanged, this,
            [this, dialog] {
                if (dialog == m_dialog && m_busy && m_busy->wasCanceled())
                    cancel();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(kDialogDelayMs, this, [this, dialog] {
            if (m_dialog == dialog)  // not closed meanwhile
                dialog->show();
        });
    }
    m_busy.reset();
    m_busy
        = m_dialog->addBusyIndicator(QCoreApplication::translate("DataSetOpener", "Loading %1...")
                                         .arg(descriptor.name())
                                         .toStdString());
}

void DataSetOpener::closeFeedback()
{
    m_busy.reset();
    if (ProgressDialog *dialog = m_dialog.data()) {
        m_dialog.clear();
        dialog->hide();
        // It may be the sender of the signal that got us here.
        dialog->deleteLater();
    }
}

}  // namespace Quarvex
