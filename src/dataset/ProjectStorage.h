#pragma once

#include "dataset/DataFiles.h"
#include "dataset/DatasetEditLocks.h"
#include "dataset/ThumbnailSizes.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Url.h>

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class DataDescriptor;
struct DataSource;
class Progress;
class ProjectContext;
class Properties;
class SharedImageSet;

/// The port through which dataset records and loaded datasets read and write their data:
/// images, the local cache of server data, record edits, label maps, annotations and
/// thumbnails. The records hold state and invariants; the storage knows where the data lives
/// and does the work. The project supplies it through ProjectContext::storage():
/// io/LocalFolderStorage for a project folder, io/ServerProjectStorage for a project on an
/// annotation server. The file work on explicit paths is its files(), the datasets' edit locks
/// its locks(); the record operations take the project and the record's identifiers. Failures are
/// Error values: Io for files that cannot be read or written, FileFormat for damaged ones,
/// Refused for a lock or an edit the storage or the server does not grant.
class ProjectStorage
{
public:
    using AnnotationFrames = DataFiles::AnnotationFrames;
    using AnnotationTypes = DataFiles::AnnotationTypes;
    /// The outcome of an operation that returns nothing.
    using Result = Utils::Expected<void, Error>;
    using LockRequest = DatasetEditLocks::LockRequest;

    virtual ~ProjectStorage() = default;

    /// The file reader and writer of this project's data.
    virtual DataFiles &files() = 0;
    /// The edit locks of the project's datasets.
    virtual DatasetEditLocks &locks() = 0;

    /// The record fields whose edits are stored through prepareRecordUpdate().
    enum class RecordField { Name, Comments, ReadOnly, Tags, Grouping, ViewerMetadata };
    /// When an accepted record edit shows in the record: at once, or when the server announces
    /// the change (the record follows the server and is left as it is until then).
    enum class RecordEdit { Applied, Announced };

    /// Where the data source of a record is read from; empty when it cannot be reached.
    virtual Filesystem::Url dataSourceUrl(const ProjectContext &project, const QString &datasetId,
                                          const DataSource &source) const = 0;
    /// Where the record's thumbnail is stored.
    virtual QString datasetThumbnailPath(const ProjectContext &project,
                                         const QString &datasetId) const = 0;
    /// The file of a label-map layer of a record; empty where layers are not files.
    virtual QString labelMapPath(const ProjectContext &project, const QString &layerId,
                                 const QString &datasetId) const = 0;
    virtual QString labelMapThumbnailPath(const ProjectContext &project, const QString &layerId,
                                          const QString &datasetId) const = 0;
    /// The file of an annotation layer of a record; empty where layers are not files.
    virtual QString annotationsPath(const ProjectContext &project, const QString &layerId,
                                    const QString &datasetId) const = 0;

    /// An edit of a record field prepared on the project's thread; the call stores it where the
    /// records are kept and may run on a worker (which holds a transfer handle) or here (with a
    /// null task). `changedFields` is the change in the server's form ({"name": "..."}); a
    /// project folder keeps its records in the project file and needs none of it. Cancelling
    /// `task` aborts a server's request, which then counts as refused; an edit that cannot be
    /// stored is logged and leaves the record as it was. It keeps what it needs and touches
    /// neither the project nor its records.
    using RecordUpdate = std::function<Utils::Expected<RecordEdit, Error>(Progress::Task *task)>;
    virtual RecordUpdate prepareRecordUpdate(const ProjectContext &project,
                                             const QString &datasetId, RecordField field,
                                             const QJsonObject &changedFields)
        = 0;
    /// Removes the stored data of records the project has taken out (a project folder's files)
    /// or asks the server to delete them. The identifiers that could not be deleted, which stay
    /// where they are; Announced when the records leave the project only when the server
    /// announces each deletion.
    struct Deletion
    {
        std::vector<QString> refused;
        RecordEdit shows = RecordEdit::Applied;
    };
    virtual Deletion deleteRecords(const ProjectContext &project,
                                   const std::vector<const DataDescriptor *> &records)
        = 0;
    /// deleteRecords() prepared on the project's thread for being sent from another, as
    /// prepareRecordUpdate(): the call asks the server and may run on a worker (which holds a
    /// transfer handle); the records leave when the server announces each deletion. Empty where
    /// the records leave at once (a project folder), which deleteRecords() is for.
    using RecordDeletion = std::function<Deletion()>;
    virtual RecordDeletion prepareRecordDeletion(const ProjectContext &,
                                                 const std::vector<const DataDescriptor *> &)
    {
        return {};
    }
    /// The file a new dataset is sent with: its bytes and the name it is uploaded under.
    struct DatasetFile
    {
        QByteArray bytes;
        std::string name;
    };
    /// A new record with its image (`file`, unless the record's data source lies in an external
    /// storage of the project) to be sent where records are kept on a server; the call sends it
    /// and answers the identifier the server gave it, and the record itself arrives with the
    /// server's event. A project folder keeps its records itself and refuses. What is sent is
    /// built here, on the project's thread, from the project, the record, the image and the file
    /// (a refusal to build it is the call's answer); the call touches none of them and may run on
    /// a worker (which holds a transfer handle), as prepareRecordUpdate()'s.
    using DatasetUpload = std::function<Utils::Expected<QString, Error>(Progress *progress)>;
    virtual DatasetUpload prepareDatasetUpload(const ProjectContext &project,
                                               const DataDescriptor &record,
                                               const SharedImageSet &image, const DatasetFile &file)
        = 0;
    /// True when dataset images can be written into the project (a dataset can own its data).
    virtual bool storesDatasetImages() const = 0;
    /// Runs `requests`, calls of this storage that touch neither the project nor its records,
    /// so that a server's requests keep the application's thread free: called on that thread,
    /// a server project's run on a worker that holds a transfer handle while the thread's event
    /// loop goes on (the caller shows a progress window), and they get no progress (null);
    /// elsewhere, and for a project folder, they run here with `progress`. Returns once they
    /// ended; an exception of theirs is rethrown here.
    virtual void runRequests(Progress *progress,
                             const std::function<void(Progress *progress)> &requests)
        = 0;
    /// Writes the project file (its root block) where the project keeps it, atomically; a
    /// server keeps the project itself, and nothing is written for it. A failure leaves an
    /// earlier file as it was.
    virtual Result writeProjectFile(const ProjectContext &project, const Properties &root) = 0;
    /// The sentence of a save-failure message that says what to check (rich text).
    virtual QString saveFailureHint(const QString &projectLocation) const = 0;

    /// The cached copy of a record's image, or null (a project folder has no cache).
    virtual std::unique_ptr<SharedImageSet> loadCachedDatasetImage(const ProjectContext &project,
                                                                   const QString &datasetId,
                                                                   Progress *progress)
        = 0;
    /// Keeps a loaded record image in the cache where the storage has one.
    virtual void cacheDatasetImage(const ProjectContext &project, const QString &datasetId,
                                   const SharedImageSet &image, Progress *progress)
        = 0;
    /// Writes the record's thumbnail; a failure keeps an earlier one.
    virtual Result saveDatasetThumbnail(const ProjectContext &project, const QString &datasetId,
                                        const QImage &picture)
        = 0;

    /// The label map of a layer of a record; null when the stored file cannot be read.
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMap(const ProjectContext &project, const QString &layerId, const QString &datasetId,
                 Progress *progress)
        = 0;
    /// An earlier stored version of the label map; NotFound where versions are not kept, and why
    /// it could not be had otherwise.
    virtual Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    loadLabelMapVersion(const ProjectContext &project, const QString &layerId,
                        const QString &datasetId, int32_t version, Progress *progress)
        = 0;
    /// Stores the label map of a layer (and its thumbnail), or removes both when hasData is
    /// false; fails when the label map could not be stored.
    /// `lockToken` is the edit lock under which the dataset is held where datasets have one.
    virtual Result saveLabelMap(const ProjectContext &project, const QString &layerId,
                                const QString &datasetId, const SharedImageSet &labelMap,
                                bool hasData, const std::string &lockToken, Progress *progress)
        = 0;
    /// Keeps the stored label map of a layer as "<file>.incompatible" (replacing an earlier one),
    /// for a stored file that did not fit the image and is about to be written over; nothing
    /// where no file is stored. Fails when the file could not be moved (logged).
    virtual Result keepIncompatibleLabelMap(const ProjectContext &project, const QString &layerId,
                                            const QString &datasetId)
        = 0;
    /// The annotations of a layer of a record; nothing when none are stored or they cannot be
    /// read (logged).
    virtual std::optional<AnnotationFrames>
    loadLayerAnnotations(const ProjectContext &project, const QString &layerId,
                         const QString &datasetId, uint32_t frameCount,
                         const AnnotationTypes &types)
        = 0;
    /// Stores the annotations of a layer, or removes them when hasData is false.
    virtual Result saveLayerAnnotations(const ProjectContext &project, const QString &layerId,
                                        const QString &datasetId, const AnnotationFrames &frames,
                                        bool hasData, const std::string &lockToken)
        = 0;
};

}  // namespace Quarvex
