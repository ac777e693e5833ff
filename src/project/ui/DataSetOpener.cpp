#include "project/ui/DataSetOpener.h"

#include "common/ui/BackgroundWorkDialog.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetFiles.h"
#include "project/DataSetFileReader.h"
#include "project/Project.h"
#include "project/ui/ProjectUi.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QScopedValueRollback>

#include <algorithm>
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
    m_sinceChosen.start();
    if (!m_reader->request(descriptor)) {
        // Server data is fetched and cached by the load itself.
        std::function<void()> done = std::exchange(m_whenOpened, {});
        cancel();
        switchTo(descriptor, nullptr, done);
        return;
    }
    showFeedback(descriptor, parent, feedback);
    Q_EMIT pendingChanged();
}

void DataSetOpener::cancel()
{
    const bool wasReading = !pending().isEmpty();
    m_reader->cancel();
    m_whenOpened = {};
    closeFeedback();
    if (wasReading)
        Q_EMIT pendingChanged();
}

void DataSetOpener::filesRead(const QString &readId)
{
    const QString datasetId = readId;  // the reader's own text, cleared below
    // The switch only builds the dataset from the files read, which is over in a moment: its
    // window comes when the reading window would have come, at once when that one is up.
    const ProgressDialog *reading = progressDialog();
    const bool readingShown = reading && reading->isVisible();
    const qint64 waited = m_sinceChosen.isValid() ? m_sinceChosen.elapsed() : 0;
    m_switchShowAfterMs
        = readingShown || !m_feedback
              ? 0
              : int(std::max<qint64>(1, BackgroundWorkDialog::kShowAfterMs - waited));
    closeFeedback();
    std::unique_ptr<DataSetFiles> files = m_reader->take(datasetId);
    m_reader->cancel();  // nothing pending any more
    Q_EMIT pendingChanged();
    std::function<void()> done = std::exchange(m_whenOpened, {});
    DataDescriptor *descriptor = m_project.findDescriptorFromID(datasetId);
    const DataSet *current = m_project.currentDataSet();
    if (!files || !descriptor || (current && &current->descriptor() == descriptor))
        return;  // deleted meanwhile, or already open
    switchTo(*descriptor, files.get(), done);
}

void DataSetOpener::switchTo(DataDescriptor &descriptor, DataSetFiles *files,
                             const std::function<void()> &done)
{
    {
        const QScopedValueRollback<bool> switching(m_switching, true);
        UI::switchDataSetWithProgress(m_project, descriptor, m_parent, files,
                                      files ? std::exchange(m_switchShowAfterMs, 0) : 0);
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
    // Cancel drops the read; the loaded dataset stays.
    if (!m_feedback)
        m_feedback = std::make_unique<BackgroundWorkDialog>(parent, [this] { cancel(); });
    m_feedback->setTitle(
        QCoreApplication::translate("DataSetOpener", "Loading %1...").arg(descriptor.name()));
}

void DataSetOpener::closeFeedback()
{
    m_feedback.reset();
}

ProgressDialog *DataSetOpener::progressDialog() const
{
    return m_feedback ? m_feedback->dialog() : nullptr;
}

}  // namespace Quarvex
