#include "project/DataSetFileReader.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSource.h"
#include "dataset/ProjectContext.h"
#include "dataset/ProjectStorage.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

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
    bool canceled() const { return m_canceled; }

protected:
    bool isTaskCanceledExternally(const Task *) const override { return m_canceled; }

private:
    std::atomic<bool> m_canceled{false};
};

}  // namespace

/// Everything a read needs, taken from the record on the GUI thread: the worker touches
/// neither the record nor the project, only the storage's file primitives.
struct DataSetFileReader::Job
{
    QString datasetId;
    Filesystem::Url url;
    DataSource source;
    std::shared_ptr<Network::AuthorizationProvider> authorization;
    ProjectStorage *storage = nullptr;
    std::vector<std::pair<QString, QString>> labelMaps;  ///< layer id, file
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
    // Server data is fetched with the project's session and cached by the storage: it stays
    // with the load itself.
    const ProjectContext &context = m_project;
    return !context.isRemoteProject() && descriptor.absoluteDataSourcePath().isLocalFile();
}

bool DataSetFileReader::request(const DataDescriptor &descriptor)
{
    if (!canRead(descriptor))
        return false;
    auto job = std::make_unique<Job>();
    job->datasetId = descriptor.identifier();
    job->url = descriptor.absoluteDataSourcePath();
    job->source = descriptor.dataSource();
    const ProjectContext &context = m_project;
    job->authorization = context.authProviderShared();
    ProjectStorage &storage = context.storage();
    job->storage = &storage;
    for (std::size_t i = 0; i < context.pixelwiseLayers().size(); ++i)
        if (const DataDescriptor::PixelwiseData *layer = descriptor.pixelwise(i)) {
            const QString id = layer->projectId();
            const QString path = storage.labelMapPath(context, id, job->datasetId);
            if (!path.isEmpty())
                job->labelMaps.emplace_back(id, path);
        }

    m_requested = job->datasetId;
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
        std::shared_ptr<DataSetFiles> files;
        std::string failure;
        try {
            files = std::make_shared<DataSetFiles>(readFiles(*job));
        } catch (const std::exception &error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (!files) {
            // Nothing may escape the thread. The load then finds no image where it was read
            // from and says that the dataset could not be loaded.
            if (!job->progress.canceled())
                QVX_LOG_ERROR("DataSet", "Could not read {}: {}", job->url.string(), failure);
            files = std::make_shared<DataSetFiles>();
            files->datasetId = job->datasetId;
            files->imageUrl = job->url.string();
        }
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

DataSetFiles DataSetFileReader::readFiles(Job &job)
{
    DataSetFiles files;
    files.datasetId = job.datasetId;
    Progress &progress = job.progress;
    auto image
        = readDataSourceImage(*job.storage, job.url, job.source, job.authorization, &progress);
    files.imageUrl = job.url.string();
    if (image)
        files.image = std::move(*image);
    else if (!job.progress.canceled())
        // The load says that the dataset could not be loaded; the log keeps why.
        QVX_LOG_WARN("DataSet", "Could not read {}: {}", files.imageUrl, image.error().message);
    for (const auto &[layerId, path] : job.labelMaps) {
        if (job.progress.canceled())
            break;  // out of date: the rest is not read
        files.labelMaps.push_back({layerId, path, job.storage->loadStoredImage(path, &progress)});
    }
    return files;
}

}  // namespace Quarvex
