#pragma once

#include "dataset/ProjectStorage.h"
#include "io/FileStorage.h"

namespace Quarvex::IO {

/// The file work of a server project: the server keeps the images it was sent with a dataset,
/// and none is written in their place. Holds no state; safe on any thread.
class ServerFiles final : public FileStorage
{
public:
    /// Refused: the server keeps the project's images.
    Result saveImage(const SharedImageSet &, const QString &, Progress *) override;
};

/// The edit locks of a server project's datasets, taken, renewed and released on the server;
/// the user holds none before the server grants it. Holds no state: each call asks the server.
class ServerDatasetLocks final : public DatasetEditLocks
{
public:
    bool hasDatasetLock(const QString &) const override { return false; }
    Result lockDataset(const ProjectContext &project, const QString &datasetId,
                       const std::string &token) override;
    std::optional<Network::DatasetLock> acquireDatasetLock(const ProjectContext &project,
                                                           const QString &datasetId,
                                                           const std::string &token) override;
    LockRequest prepareDatasetLock(const ProjectContext &project, const QString &datasetId,
                                   const std::string &token) override;
    Result releaseDatasetLock(const ProjectContext &project, const QString &datasetId,
                              const std::string &token) override;
    void releaseDatasetLockLater(const ProjectContext &project, const QString &datasetId,
                                 const std::string &token,
                                 std::function<void(bool released)> released) override;
};

/// The storage of a project on an annotation server. Images are downloaded from the server's
/// addresses and kept in the local cache when it is enabled; the datasets' edit locks are its
/// locks(); record edits, deletions, label maps (native files), annotations and thumbnails are
/// sent to the server, whose change events then update the records. Every request runs on the
/// calling thread, which must own a transfer handle, except the releases of
/// releaseDatasetLockLater(), which the process's lock-release worker sends.
class ServerProjectStorage final : public ProjectStorage
{
public:
    DataFiles &files() override { return m_files; }
    DatasetEditLocks &locks() override { return m_locks; }

    Filesystem::Url dataSourceUrl(const ProjectContext &project, const QString &datasetId,
                                  const DataSource &source) const override;
    QString datasetThumbnailPath(const ProjectContext &project,
                                 const QString &datasetId) const override;
    QString labelMapPath(const ProjectContext &, const QString &, const QString &) const override
    {
        return {};
    }
    QString labelMapThumbnailPath(const ProjectContext &project, const QString &layerId,
                                  const QString &datasetId) const override;
    QString annotationsPath(const ProjectContext &, const QString &, const QString &) const override
    {
        return {};
    }

    RecordUpdate prepareRecordUpdate(const ProjectContext &project, const QString &datasetId,
                                     RecordField field, const QJsonObject &changedFields) override;
    Deletion deleteRecords(const ProjectContext &project,
                           const std::vector<const DataDescriptor *> &records) override;
    RecordDeletion
    prepareRecordDeletion(const ProjectContext &project,
                          const std::vector<const DataDescriptor *> &records) override;
    DatasetUpload prepareDatasetUpload(const ProjectContext &project, const DataDescriptor &record,
                                       const SharedImageSet &image,
                                       const DatasetFile &file) override;
    bool storesDatasetImages() const override { return false; }
    void runRequests(Progress *progress,
                     const std::function<void(Progress *progress)> &requests) override;
    /// The server keeps the project: there is no file to write.
    Result writeProjectFile(const ProjectContext &, const Properties &) override { return {}; }
    QString saveFailureHint(const QString &projectLocation) const override;

    std::unique_ptr<SharedImageSet> loadCachedDatasetImage(const ProjectContext &project,
                                                           const QString &datasetId,
                                                           Progress *progress) override;
    void cacheDatasetImage(const ProjectContext &project, const QString &datasetId,
                           const SharedImageSet &image, Progress *progress) override;
    Result saveDatasetThumbnail(const ProjectContext &project, const QString &datasetId,
                                const QImage &picture) override;

    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMap(const ProjectContext &project, const QString &layerId, const QString &datasetId,
                 Progress *progress) override;
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMapVersion(const ProjectContext &project, const QString &layerId,
                        const QString &datasetId, int32_t version, Progress *progress) override;
    /// The server keeps the layer's earlier versions itself.
    Result keepIncompatibleLabelMap(const ProjectContext &, const QString &,
                                    const QString &) override
    {
        return {};
    }
    Result saveLabelMap(const ProjectContext &project, const QString &layerId,
                        const QString &datasetId, const SharedImageSet &labelMap, bool hasData,
                        const std::string &lockToken, Progress *progress) override;
    std::optional<AnnotationFrames> loadLayerAnnotations(const ProjectContext &project,
                                                         const QString &layerId,
                                                         const QString &datasetId,
                                                         uint32_t frameCount,
                                                         const AnnotationTypes &types) override;
    Result saveLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                const QString &datasetId, const AnnotationFrames &frames,
                                bool hasData, const std::string &lockToken) override;

private:
    ServerFiles m_files;
    ServerDatasetLocks m_locks;
};

/// The PNG bytes of a picture; empty when it cannot be written.
QByteArray pngBytes(const QImage &picture);

}  // namespace Quarvex::IO
