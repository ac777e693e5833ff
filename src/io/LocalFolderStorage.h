/*
 * Implements project storage on a plain folder: loading and saving work on files, while locking,
 * uploading, caching and record edits are answered at once without touching the disk. Code written
 * against the storage interface can thus make the same calls here as for a store that needs those
 * steps. The storage owns both of its helpers, the file access and the locks, and hands out
 * references to them.
 */
#pragma once

#include "dataset/ProjectStorage.h"
#include "io/FileStorage.h"

namespace Quarvex::IO {

/// The edit locks of a project folder's datasets: the folder's user holds every one, and there is
/// nothing to take or release.
class FolderDatasetLocks final : public DatasetEditLocks
{
public:
    // True for any id, even when lockDataset() was not called before, so a caller may check first
    // and lock later.
    bool hasDatasetLock(const QString &) const override { return true; }
    Result lockDataset(const ProjectContext &, const QString &, const std::string &) override
    {
        return {};
    }
    // There is no lock record to hand out, so the result is empty although lockDataset() reports
    // success; an empty value does not mean that editing is barred.
    std::optional<Network::DatasetLock> acquireDatasetLock(const ProjectContext &, const QString &,
                                                           const std::string &) override
    {
        return std::nullopt;
    }
    // The returned function captures nothing, so it stays valid after the arguments are gone. It
    // ignores the task and yields no lock.
    LockRequest prepareDatasetLock(const ProjectContext &, const QString &,
                                   const std::string &) override
    {
        return [](Progress::Task *) -> std::optional<Network::DatasetLock> { return std::nullopt; };
    }
    Result releaseDatasetLock(const ProjectContext &, const QString &, const std::string &) override
    {
        return {};
    }
    void releaseDatasetLockLater(const ProjectContext &, const QString &, const std::string &,
                                 std::function<void(bool)> released) override
    {
        // Runs before this method returns, so the caller must be ready for the callback at once.
        // The test is needed because calling an empty std::function throws std::bad_function_call.
        if (released)
            released(true);
    }
};

/// The storage of a project folder: record edits are kept in memory and written with the
/// project file; images, label maps, annotations and thumbnails are files below the folder.
class LocalFolderStorage final : public ProjectStorage
{
public:
    // A reference to a member, valid as long as this storage lives; the same holds for locks().
    DataFiles &files() override { return m_files; }
    DatasetEditLocks &locks() override { return m_locks; }

    Filesystem::Url dataSourceUrl(const ProjectContext &project, const QString &datasetId,
                                  const DataSource &source) const override;
    QString datasetThumbnailPath(const ProjectContext &project,
                                 const QString &datasetId) const override;
    QString labelMapPath(const ProjectContext &project, const QString &layerId,
                         const QString &datasetId) const override;
    QString labelMapThumbnailPath(const ProjectContext &project, const QString &layerId,
                                  const QString &datasetId) const override;
    QString annotationsPath(const ProjectContext &project, const QString &layerId,
                            const QString &datasetId) const override;

    // Running the returned function reports Applied without a look at the field or its values.
    // Nothing is written at this point, so an edit is lost unless writeProjectFile() follows.
    RecordUpdate prepareRecordUpdate(const ProjectContext &, const QString &, RecordField,
                                     const QJsonObject &) override
    {
        return [](Progress::Task *) -> Utils::Expected<RecordEdit, Error> {
            return RecordEdit::Applied;
        };
    }
    /// The records leave at once; their files are the project's to remove.
    Deletion deleteRecords(const ProjectContext &,
                           const std::vector<const DataDescriptor *> &) override
    {
        return {};
    }
    // Preparing succeeds and running the result gives Refused, so a caller meets the refusal where
    // it handles upload errors.
    DatasetUpload prepareDatasetUpload(const ProjectContext &, const DataDescriptor &,
                                       const SharedImageSet &, const DatasetFile &) override
    {
        return [](Progress *) -> Utils::Expected<QString, Error> {
            return makeError(Error::Code::Refused, "A project folder keeps its datasets itself.");
        };
    }
    bool storesDatasetImages() const override { return true; }
    /// The files are written here.
    void runRequests(Progress *progress, const std::function<void(Progress *)> &requests) override
    {
        // Runs in the calling thread and is finished when this returns, with the caller's progress
        // passed on as it is.
        requests(progress);
    }
    Result writeProjectFile(const ProjectContext &project, const Properties &root) override;
    QString saveFailureHint(const QString &projectLocation) const override;

    std::unique_ptr<SharedImageSet> loadCachedDatasetImage(const ProjectContext &, const QString &,
                                                           Progress *) override;
    // Stores nothing, to match loadCachedDatasetImage(), which gives null in any case.
    void cacheDatasetImage(const ProjectContext &, const QString &, const SharedImageSet &,
                           Progress *) override
    {
    }
    Result saveDatasetThumbnail(const ProjectContext &project, const QString &datasetId,
                                const QImage &picture) override;

    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMap(const ProjectContext &project, const QString &layerId, const QString &datasetId,
                 Progress *progress) override;
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMapVersion(const ProjectContext &, const QString &, const QString &, int32_t,
                        Progress *) override;
    Result keepIncompatibleLabelMap(const ProjectContext &project, const QString &layerId,
                                    const QString &datasetId) override;
    // The lock token is not used, as there are no locks to prove. With hasData false, labelMap is
    // ignored and the stored files are deleted.
    Result saveLabelMap(const ProjectContext &project, const QString &layerId,
                        const QString &datasetId, const SharedImageSet &labelMap, bool hasData,
                        const std::string &lockToken, Progress *progress) override;
    std::optional<AnnotationFrames> loadLayerAnnotations(const ProjectContext &project,
                                                         const QString &layerId,
                                                         const QString &datasetId,
                                                         uint32_t frameCount,
                                                         const AnnotationTypes &types) override;
    // As with saveLabelMap(), hasData chooses between writing and deleting, and the frames are
    // ignored when it is false.
    Result saveLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                const QString &datasetId, const AnnotationFrames &frames,
                                bool hasData, const std::string &lockToken) override;

private:
    // Serves both files() and the load and save methods of this class, so they work through the
    // same object.
    FileStorage m_files;
    FolderDatasetLocks m_locks;
};

}  // namespace Quarvex::IO
