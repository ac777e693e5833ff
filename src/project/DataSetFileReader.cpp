#include "project/DataSetFileReader.h"

#include "dataset/DataSetFileRequest.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <atomic>
#include <utility>

namespace Quarvex {

namespace {

/// The progress of one read: its tasks count as cancelled once the read is no longer wanted,
/// which the loaders that look (DICOM series, native files of several frames) notice between
/// slices or frames, so that a newer choice need not wait for the whole decode.
class ReadProgress final : public Progress
{
public:
    ~ReadProgress() override { detachAllTasks(); }
    void cancel() { m_canceled = true; }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_canceled; }

private:
    std::atomic<bool> m_canceled{false};
};

}  // namespace

/// One read: the request and its progress.
struct DataSetFileReader::Job
{
    DataSetFileRequest request;
    ReadProgress progress;
};

DataSetFileReader::DataSetFileReader(const Project &project, QObject *parent)
    : QObject(parent)
    , m_project(project)
{
}

DataSetFileReader::~DataSetFileReader()
{
    if (m_running)
        m_running->progress.cancel();
    m_waiting.reset();
    // Its announcement, if already posted, goes with this object.
    if (m_worker.joinable())
        m_worker.join();
}

bool DataSetFileReader::canRead(const DataDescriptor &descriptor) const
{
    return DataSetFileRequest::of(m_project, descriptor).has_value();
}

bool DataSetFileReader::request(const DataDescriptor &descriptor)
{
    std::optional<DataSetFileRequest> request = DataSetFileRequest::of(m_project, descriptor);
    if (!request)
        return false;
    auto job = std::make_unique<Job>();
    job->request = std::move(*request);

    m_requested = job->request.datasetId;
    m_read.reset();
    if (m_running) {
        m_running->progress.cancel();  // out of date: it stops where its loader looks
        m_waiting = std::move(job);    // replaces one that had not started
    } else {
        start(std::move(job));
    }
    return true;
}

void DataSetFileReader::cancel()
{
    if (m_running)
        m_running->progress.cancel();
    m_waiting.reset();
    m_requested.clear();
    m_read.reset();
}

std::unique_ptr<DataSetFiles> DataSetFileReader::take(const QString &datasetId)
{
    if (!m_read || m_read->datasetId != datasetId)
        return nullptr;
    return std::move(m_read);
}

void DataSetFileReader::start(std::unique_ptr<Job> job)
{
    if (m_worker.joinable())
        m_worker.join();  // it has posted its result already
    m_running = std::shared_ptr<Job>(std::move(job));
    m_worker = std::thread([this, job = m_running] {
        Threading::setCurrentThreadName("DataSetReader");
        // The window stays first: the read, and the decoding threads it starts, take the cores
        // the GUI thread leaves.
        Threading::lowerCurrentThreadPriority();
        // The read keeps every failure to itself: the load then finds no image where it was
        // read from and says that the dataset could not be loaded.
        auto files = std::make_shared<DataSetFiles>(job->request.read(job->progress, "Reading"));
        QMetaObject::invokeMethod(
            this, [this, files] { finished(files); }, Qt::QueuedConnection);
    });
}

void DataSetFileReader::finished(std::shared_ptr<DataSetFiles> files)
{
    m_running.reset();
    if (m_worker.joinable())
        m_worker.join();
    if (m_waiting) {
        // Asked for something else meanwhile: these files are out of date.
        start(std::move(m_waiting));
        return;
    }
    if (files->datasetId != m_requested)
        return;
    m_read = std::make_unique<DataSetFiles>(std::move(*files));
    Q_EMIT filesRead(m_requested);
}

}  // namespace Quarvex
