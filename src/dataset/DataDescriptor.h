#pragma once

#include "dataset/DataSource.h"
#include "dataset/DatasetLicenseSystem.h"
#include "dataset/GeometricAnnotation.h"
#include "dataset/ImageMetadata.h"
#include "dataset/LayersToModify.h"
#include "dataset/ProjectContext.h"
#include "dataset/ProjectStorage.h"
#include "dataset/TagValue.h"
#include "dataset/TagValues.h"
#include "dataset/ViewerMetadata.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Core/Url.h>

#include <QString>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QJsonObject;

namespace Quarvex {

struct DataSetFiles;
class Progress;
class Project;
class ProjectStorage;
class Properties;
class SharedImageSet;
namespace Network {
class AuthorizationProvider;
}

/// The persistent record of one dataset of a project: identity, image source and summary,
/// viewer settings, tags, licence, per-layer records and related datasets. Owned by its project
/// through a unique pointer and used on the project's thread.
class DataDescriptor : public Configurable
{
public:
    /// Base of the per-layer records: whether the layer holds data for this dataset and the
    /// layer's change counter at its last save.
    class TypeSpecificData
    {
    public:
        virtual ~TypeSpecificData();
        TypeSpecificData(const TypeSpecificData &) = delete;
        TypeSpecificData &operator=(const TypeSpecificData &) = delete;

        /// Path of the layer's file in a local project folder; empty for a server project.
        virtual QString dataPath() const = 0;
        /// Identifier of the project layer this record belongs to.
        virtual QString projectId() const = 0;

        bool hasData() const { return m_hasData; }
        /// Announces the record as modified when the flag changes.
        void setHasData(bool hasData);
        /// 0 when the layer was never saved.
        uint64_t &fileTimestamp() { return m_fileTimestamp; }
        uint64_t fileTimestamp() const { return m_fileTimestamp; }
        DataDescriptor &descriptor() const { return *m_descriptor; }

    protected:
        explicit TypeSpecificData(DataDescriptor &descriptor);

    private:
        friend class DataDescriptor;

        bool m_hasData = false;
        uint64_t m_fileTimestamp = 0;
        DataDescriptor *m_descriptor;
    };

    /// The record of one label-map layer.
    class PixelwiseData final : public TypeSpecificData
    {
    public:
        /// Neither the record nor the layer definition is owned.
        PixelwiseData(DataDescriptor &descriptor, const ProjectContext::PixelwiseLayer *layer);
        QString dataPath() const override;
        QString projectId() const override;
        const ProjectContext::PixelwiseLayer *layer() const { return m_layer; }

        /// Path (local project) or server address of the layer's 200-pixel thumbnail.
        QString thumbnailPath() const;
        /// The stored label map; a local file that cannot be read gives null without an error,
        /// a server failure gives the text for the user.
        Utils::Expected<std::unique_ptr<SharedImageSet>> loadLabelMap(Progress *progress) const;
        /// An earlier version kept by the server; null for a local project or version <= 0.
        Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
        loadLabelMapVersion(int32_t version, Progress *progress) const;
        /// Writes the label map with its thumbnail, or without data removes both files; sets
        /// the has-data flag and announces the label map. The lock token serves server uploads.
        bool saveLabelMap(const SharedImageSet &labelMap, bool hasData,
                          const std::string &lockToken, Progress *progress);
        /// The record's half of saveLabelMap(), for a label map the storage wrote elsewhere
        /// (ProjectStorage::runRequests()): sets the has-data flag and announces the label map.
        void takeSavedLabelMap(bool hasData);

    private:
        const ProjectContext::PixelwiseLayer *m_layer;
    };

    /// The record of one geometric-annotation layer.
    class GeometricAnnotationData final : public TypeSpecificData
    {
    public:
        GeometricAnnotationData(DataDescriptor &descriptor,
                                const ProjectContext::AnnotationLayer *layer);
        QString dataPath() const override;
        QString projectId() const override;
        const ProjectContext::AnnotationLayer *layer() const { return m_layer; }

        /// One list per frame of the record; nothing when there is no file or it is unreadable
        /// (logged).
        std::optional<std::vector<std::vector<GeometricAnnotation>>>
        loadAnnotations(Progress *progress) const;
        /// Writes the annotation file, or without data removes it, and sets the has-data flag.
        bool saveAnnotations(const std::vector<std::vector<GeometricAnnotation>> &frames,
                             bool hasData, const std::string &lockToken, Progress *progress);

    private:
        const ProjectContext::AnnotationLayer *m_layer;
    };

    /// Another dataset of the project shown beside this one.
    struct RelatedData
    {
        QString ID;
        /// Placement of the related image relative to this dataset's image, once stored.
        std::optional<Eigen::Matrix4d> toWorld;

        bool operator==(const RelatedData &other) const;
        bool operator!=(const RelatedData &other) const { return !(*this == other); }
    };

    /// A record with the initial values: default tag values, one unmarked flag per frame and
    /// one layer record per project layer.
    DataDescriptor(const ProjectContext &project, ImageMetadata metadata, QString identifier);
    /// Emits signalDestroyed first.
    ~DataDescriptor() override;
    DataDescriptor(const DataDescriptor &) = delete;
    DataDescriptor &operator=(const DataDescriptor &) = delete;

    /// New record with a fresh identifier and import time now; the source path loses one
    /// trailing slash, the original data path keeps it.
    static std::unique_ptr<DataDescriptor> create(const ProjectContext &project, QString name,
                                                  ImageMetadata metadata, DataSource source);
    /// New record as above, with metadata and windowing taken from the loaded image; display
    /// options the image lacks count as their defaults (the image is left unchanged).
    static std::unique_ptr<DataDescriptor> create(const ProjectContext &project, QString name,
                                                  const SharedImageSet &image, DataSource source);
    /// Reads a record from its project-file block; a layer has data when its file is among
    /// existingFiles. Throws std::runtime_error as configure does.
    static std::unique_ptr<DataDescriptor> load(const ProjectContext &project,
                                                const Properties &block,
                                                const std::set<QString> &existingFiles);
    /// Empty record of a server dataset, to be filled by configureFromRemote.
    static std::unique_ptr<DataDescriptor> fromRemoteDesc(const ProjectContext &project,
                                                          const QString &identifier);

    /// Reads the project-file block into a freshly constructed record; throws
    /// std::runtime_error on a missing required key or an unsafe identifier.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;
    /// Updates the record from the server's dataset JSON; throws std::runtime_error on a
    /// malformed object.
    void configureFromRemote(const QJsonObject &json);
    /// Sends the viewer settings to the server; false for projects that are not on a server.
    bool saveViewerMetadataRemote() const;

    /// Path (local project) or server address of the dataset's 400-pixel thumbnail.
    QString thumbnailPath() const;
    /// Where the image is loaded from; empty when the source names no reachable location.
    Filesystem::Url absoluteDataSourcePath() const;
    /// The image, ready for display (modality, licence, name, windowing); null when it cannot be
    /// loaded. Owned by the caller. An image in `readAhead` read from this record's source is
    /// taken instead of reading the source again.
    std::unique_ptr<SharedImageSet> loadImage(Progress *progress,
                                              DataSetFiles *readAhead = nullptr) const;
    /// Writes the image into the project's own file of this record; false for a server project
    /// or an image the project does not own.
    bool saveImage(const SharedImageSet &image, Progress *progress) const;
    /// Copies an externally stored image into the project and points the source at it; the
    /// source is left as it was on failure.
    bool makeOwning();

    /// Writes the labels of imported label maps into the project's label-map layers of this
    /// dataset, matching labels by name; resamples a label map of another grid onto the image.
    /// False when nothing could be mapped or checked (nothing written) or when a layer could not
    /// be saved (the other layers are still written). The caller keeps the label maps.
    bool importPixelwiseLayers(std::vector<SharedImageSet *> labelMaps, LayersToModify layers,
                               Progress *progress);

    /// With an index the record of that layer (the index must be valid); without one the
    /// record of the project's active layer, or null.
    PixelwiseData *pixelwise(std::optional<std::size_t> index = std::nullopt);
    const PixelwiseData *pixelwise(std::optional<std::size_t> index = std::nullopt) const;
    GeometricAnnotationData *geometricAnnotations(std::optional<std::size_t> index = std::nullopt);
    const GeometricAnnotationData *geometricAnnotations(std::optional<std::size_t> index
                                                        = std::nullopt) const;

    /// Without a frame: whether any frame is marked; a frame past the end is not marked.
    bool isConsideredAnnotated(std::optional<std::size_t> frame = std::nullopt) const;
    /// The active label-map layer's flag, else the active annotation layer's, else false.
    bool hasData() const;
    /// Null without a licence or when the project no longer defines it.
    const DatasetLicenseSystem::DatasetLicense *datasetLicense() const;
    bool isWindowingInitialized() const;
    bool areTagValuesDefault() const;

    // Edits. On a server project the request ones only ask the server and leave the record as
    // it is; elsewhere they change the record and announce it through the project. The first
    // four split into a request sent from a worker and the record's half (Edit,
    // dataset/DataDescriptorEdit.h).
    bool requestNameChange(const QString &name);
    bool requestCommentsChange(const QString &comments);
    bool requestReadOnlyChange(bool readonly);
    /// index is the tag's position in the project's tag system.
    bool requestTagChange(uint64_t index, TagValue value);
    bool requestGroupingChange(const std::vector<std::string> &grouping);
    /// Local only; an identifier the project does not know (other than "") is ignored.
    void setDatasetLicenseId(const QString &licenseId);
    /// Local only; a frame past the end is ignored.
    void considerFrameAnnotated(uint64_t frame, bool annotated);

    /// Adds the entry here and the reciprocal one to the other record; false for a duplicate.
    bool addRelatedData(RelatedData relatedData);
    /// Removes the entry here and every entry naming this record there; false when absent.
    bool removeRelatedData(const QString &identifier);
    const RelatedData *selectedRelatedData() const;
    DataDescriptor *selectedRelatedDataDescriptor() const;
    /// Limits the index to the last entry; negative values are stored as they are.
    void setSelectedRelatedDataIndex(int32_t index);
    /// Whether both images are 2D or both are not, with the same row order.
    bool isRelatedDimensionCompatible() const;

    const ProjectContext &project() const { return m_project; }
    const QString &identifier() const { return m_identifier; }
    const QString &name() const { return m_name; }
    /// Absolute path or web address of the data as imported.
    const QString &originalDataPath() const { return m_originalDataPath; }
    /// What imports and merges set on a record they take in (dataset/DataDescriptorIntake.h).
    class Intake;
    /// An edit of the name, comments, read-only flag or a tag in two halves, so that a server's
    /// request can run on a worker (dataset/DataDescriptorEdit.h).
    class Edit;
    /// What the loaded dataset and the server-project code write back into the record: image
    /// summary, viewer settings, region of interest, focus, edit time, lock state, layer
    /// records (dataset/DataDescriptorWriteBack.h).
    class WriteBack;
    const DataSource &dataSource() const { return m_dataSource; }
    bool lockedByOtherUser() const { return m_lockedByOtherUser; }
    bool readonly() const { return m_readonly; }
    /// Milliseconds since the Unix epoch.
    uint64_t importTime() const { return m_importTime; }
    uint64_t latestEditTime() const { return m_latestEditTime; }
    /// Frame index that had the focus when the dataset was last open; -1 for none.
    int32_t focus() const { return m_focus; }
    const ImageMetadata &imageMetadata() const { return m_imageMetadata; }
    const ViewerMetadata &viewerMetadata() const { return m_viewerMetadata; }
    /// Region of interest corners in pixel indices.
    const Eigen::Vector3i &roiLower() const { return m_roiLower; }
    const Eigen::Vector3i &roiUpper() const { return m_roiUpper; }
    const QString &comments() const { return m_comments; }
    const QString &datasetLicenseId() const { return m_datasetLicenseId; }
    const TagValues &tags() const { return m_tags; }
    const std::vector<bool> &consideredAnnotatedIfEmpty() const
    {
        return m_consideredAnnotatedIfEmpty;
    }
    /// One entry per project layer of that kind, in layer order.
    const std::vector<std::unique_ptr<PixelwiseData>> &pixelwiseRecords() const
    {
        return m_pixelwiseRecords;
    }
    const std::vector<std::unique_ptr<GeometricAnnotationData>> &geometricAnnotationRecords() const
    {
        return m_geometricAnnotationRecords;
    }
    const std::vector<RelatedData> &relatedData() const { return m_relatedData; }
    int32_t selectedRelatedDataIndex() const { return m_selectedRelatedDataIndex; }

    Signal<DataDescriptor *> signalDestroyed;
    Signal<> signalRelatedDataChanged;

private:
    void readRelatedData(const Properties &block);
    void writeRelatedData(Properties &block) const;

    const ProjectContext &m_project;
    QString m_identifier;
    QString m_name;
    QString m_originalDataPath;
    DataSource m_dataSource;
    bool m_lockedByOtherUser = false;
    bool m_readonly = false;
    uint64_t m_importTime = 0;
    uint64_t m_latestEditTime = 0;
    int32_t m_focus = -1;
    ImageMetadata m_imageMetadata;
    ViewerMetadata m_viewerMetadata;
    Eigen::Vector3i m_roiLower = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_roiUpper = Eigen::Vector3i::Zero();
    QString m_comments;
    QString m_datasetLicenseId;
    TagValues m_tags;
    std::vector<bool> m_consideredAnnotatedIfEmpty;
    bool m_consideredAnnotated = false;
    std::vector<std::unique_ptr<PixelwiseData>> m_pixelwiseRecords;
    std::vector<std::unique_ptr<GeometricAnnotationData>> m_geometricAnnotationRecords;
    std::vector<RelatedData> m_relatedData;
    int32_t m_selectedRelatedDataIndex = -1;
};

/// The record's image as DataDescriptor::loadImage() gives it but without display settings (no
/// windowing is computed): for work that only reads or writes the pixels, such as an export.
/// Null when it cannot be loaded; owned by the caller.
std::unique_ptr<SharedImageSet> loadImageData(const DataDescriptor &record, Progress *progress,
                                              DataSetFiles *readAhead = nullptr);

/// DataDescriptor::loadImage() with the image's reads (the cache, the data source) sent as the
/// storage's requests (ProjectStorage::runRequests()): a server's from a worker while the event
/// loop turns behind the caller's progress window, where a cancel stops the download (no image
/// then). The record is read, the read-ahead image taken and the image readied on the calling
/// thread.
std::unique_ptr<SharedImageSet> loadImageThroughStorageRequests(const DataDescriptor &record,
                                                                Progress *progress,
                                                                DataSetFiles *readAhead = nullptr);

/// Reads the image a data source names through the storage, as DataDescriptor::loadImage() does
/// before it readies the image, with a DICOM cache of its own; without an authorization the
/// source is read anonymously. Touches no record: callable on any thread.
Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
readDataSourceImage(ProjectStorage &storage, const Filesystem::Url &url, const DataSource &source,
                    std::shared_ptr<Network::AuthorizationProvider> authorization,
                    Progress *progress);

}  // namespace Quarvex
