#pragma once

#include "dataset/DatasetLicenseSystem.h"
#include "dataset/LayerList.h"
#include "dataset/LayersToModify.h"
#include "dataset/ProjectAnnouncements.h"
#include "dataset/ProjectContext.h"
#include "dataset/ProjectStorage.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerInfo.h"
#include "project/CurrentDataSetSlot.h"
#include "project/ProjectLayers.h"
#include "project/ProjectMerge.h"
#include "project/ProjectSettings.h"
#include "project/TagSystem.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Signal.h>

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class DataSet;
struct DataSetFiles;
class Experiments;
class Progress;
class Properties;
class ProjectStorage;
class SharedImageSet;
struct ProjectImportResult;
struct ProjectMergeResult;
struct LayerChangeResult;
struct ProjectParts;

namespace Dicom {
class DatasetCache;
}
namespace Import {
struct Entry;
}
namespace Network {
class AuthorizationProvider;
}

/// The open project: dataset records, layer definitions, tags, licences, experiments and
/// settings. Every change is announced through its signals; views never get called directly.
/// Built by its factories on the calling thread, used on the GUI thread once handed over.
class Project : public SignalReceiver,
                public Configurable,
                public ProjectLayers,
                private ProjectAnnouncements
{
    class RecordContext;

public:
    enum class Type : int32_t { Dummy = 0, Local = 1, Remote = 2 };

    using FailureAction = ProjectContext::FailureAction;
    using FailureCallback = ProjectContext::FailureCallback;
    using PixelwiseLayer = ProjectContext::PixelwiseLayer;
    using AnnotationLayer = ProjectContext::AnnotationLayer;

    /// The signed-in user's rights in a server project; everything is allowed elsewhere.
    using Permissions = Network::ProjectPermissions;

    using ProjectType = ::Quarvex::ProjectType;
    using DataType = ::Quarvex::ProjectDataType;
    using Settings = ProjectSettings;
    using SettingsUpdate = ProjectSettingsUpdate;
    using LayersToModify = ::Quarvex::LayersToModify;
    /// Declared in project/ProjectImport.h.
    using ImportResult = ProjectImportResult;
    using ImportProjectOption = ::Quarvex::ImportProjectOption;
    using ImportFromProjectResult = ProjectMergeResult;

    /// Without an authorization provider the project makes its own.
    Project(bool readOnly, Type type,
            std::shared_ptr<Network::AuthorizationProvider> authProvider = nullptr);
    ~Project() override;
    Project(const Project &) = delete;
    Project &operator=(const Project &) = delete;

    // Factories: the only ways to get a project; each hands it out complete, its identifiers
    // checked and its first layers active.

    /// Opens a local project from its folder and its "project" block; throws
    /// std::runtime_error "Could not restore project: <reason>".
    static std::unique_ptr<Project> loadLocalProject(const QString &folder, const Properties &block,
                                                     bool readOnly);
    /// Ways of building a project besides its own factories: one that consumes the project
    /// block, one from a block without the server (project/ProjectFactory.h).
    class Factory;
    /// Opens the project at a server address (its project URL) with the logged-in provider:
    /// latest event timestamp, permissions, description, datasets, server information and locks.
    /// Blocks for several requests (a worker thread with a transfer handle); throws
    /// std::runtime_error with a message for the user, and no project escapes a failure.
    static std::unique_ptr<Project>
    loadRemoteProject(const std::string &address,
                      std::shared_ptr<Network::AuthorizationProvider> authProvider,
                      Progress *progress = nullptr);
    /// Creates a project on the server whose address `settings.path` holds, from the settings,
    /// tags and layers, and opens it (loadRemoteProject). Blocks for its requests (a thread with
    /// a transfer handle); throws std::runtime_error "Invalid project name", "Creating remote
    /// project failed (HTTP status N)" with the server's details, "Unexpected answer from
    /// server", or what opening throws. The project stays on the server whatever fails later.
    static std::unique_ptr<Project>
    createNewRemoteProject(Settings settings, const std::vector<TagType> &tags,
                           const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwise,
                           const std::vector<std::unique_ptr<AnnotationLayer>> &geometric,
                           std::shared_ptr<Network::AuthorizationProvider> authProvider,
                           Progress *progress = nullptr);
    /// What a copy to a server made: the new server project and what could not be uploaded
    /// (empty when everything was).
    struct RemoteCopy
    {
        std::unique_ptr<Project> project;
        std::string warning;
    };
    /// Copies this local project into a new project on the server at `serverUrl`: its name,
    /// layers and tags, then every dataset (or the chosen ones) with image, record, label maps
    /// and annotations, each under a lock of its own. A dataset or layer that fails is listed in
    /// the warning and the copy goes on; the error names what stopped it before any dataset.
    /// This project is not changed. Blocks for its requests (a thread with a transfer handle).
    Utils::Expected<RemoteCopy, std::string>
    copyToRemote(const Filesystem::Url &serverUrl, const std::optional<std::set<QString>> &datasets,
                 std::shared_ptr<Network::AuthorizationProvider> authProvider,
                 Progress *progress = nullptr) const;
    /// Whether the path is a server address ("http://" or "https://", case-sensitive).
    static bool isRemoteProjectPath(const QString &path);
    /// The annotation instructions (HTML) of a project: a server project's from the server (one
    /// request; "ERROR: Could not retrieve instructions (status: N)" when refused), a folder's
    /// from its "instructions.html" (empty when there is none). Any thread.
    static QString loadInstructions(Type type, const QString &path,
                                    Network::AuthorizationProvider *provider);

    /// A new local project in an empty (or missing) folder; the caller writes the project file.
    static std::unique_ptr<Project> createNewLocalProject(
        Settings settings,
        std::vector<std::unique_ptr<TypeSpecificData<PixelwiseLabelType>>> pixelwise,
        std::vector<std::unique_ptr<TypeSpecificData<GeometricAnnotationType>>> geometric);
    /// An in-memory project; layers of a kind whose flag is missing are dropped.
    static std::unique_ptr<Project>
    dummyProject(Flags<ProjectType> flags,
                 std::vector<std::unique_ptr<TypeSpecificData<PixelwiseLabelType>>> pixelwise,
                 std::vector<std::unique_ptr<TypeSpecificData<GeometricAnnotationType>>> geometric);
    /// An in-memory project with the layers and tags of a block.
    static std::unique_ptr<Project> dummyProject(const Properties &block);
    /// An in-memory project from a server's project description (see fromJson); throws
    /// std::runtime_error with the reason when the description is refused.
    static std::unique_ptr<Project> dummyProject(const QJsonObject &description);

    /// The description of a project as the annotation server keeps it: settings, layers and
    /// tags. Identifiers the server has not assigned yet are left out. Throws
    /// std::runtime_error "Invalid project name" for an empty name.
    static QJsonObject toJson(Settings settings, const std::vector<TagType> &tags,
                              const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwise,
                              const std::vector<std::unique_ptr<AnnotationLayer>> &geometric);
    /// Fills a fresh project from the server's description; the error text of a rejected
    /// document, nothing on success. A malformed storage list, a repeated label value and bad
    /// tags throw std::runtime_error. On failure the project keeps what was read before.
    static std::optional<std::string> fromJson(const QJsonObject &json, Project &project);

    /// Writes the "project" block.
    void configuration(Properties *block) const override;
    /// Reads the "project" block into a project fresh from the constructor; throws
    /// std::runtime_error on a missing or malformed entry. Emits nothing.
    void configure(const Properties *block) override;

    const Settings &settings() const { return m_settings; }
    const Permissions &permissions() const { return m_permissions; }
    Type type() const { return m_type; }
    bool isReadOnly() const { return m_readOnly; }
    TagSystem &tagSystem() { return m_tagSystem; }
    const TagSystem &tagSystem() const { return m_tagSystem; }
    const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const
    {
        return m_descriptors;
    }
    Experiments &experiments() const { return *m_experiments; }
    Network::AuthorizationProvider *authProvider() const { return m_authProvider.get(); }
    std::shared_ptr<Network::AuthorizationProvider> authProviderShared() const
    {
        return m_authProvider;
    }
    const Network::ServerInfo &serverInfo() const { return m_serverInfo; }
    const DatasetLicenseSystem &datasetLicenseSystem() const { return m_datasetLicenseSystem; }
    DatasetLicenseSystem &datasetLicenseSystem() { return m_datasetLicenseSystem; }
    const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwiseLayers() const
    {
        return m_pixelwise.layers();
    }
    const std::vector<std::unique_ptr<AnnotationLayer>> &geometricAnnotationLayers() const
    {
        return m_annotations.layers();
    }

    /// The layer at index (which must exist), or without one the active layer or null.
    PixelwiseLayer *pixelwise(std::optional<std::size_t> index = std::nullopt) const;
    AnnotationLayer *geometricAnnotations(std::optional<std::size_t> index = std::nullopt) const;
    std::optional<std::size_t> activePixelwiseIndex() const { return m_pixelwise.activeIndex(); }
    std::optional<std::size_t> activeGeometricAnnotationsIndex() const
    {
        return m_annotations.activeIndex();
    }
    /// Indices must be below the number of layers of their kind.
    void setActivePixelwise(std::optional<std::size_t> index) { m_pixelwise.setActive(index); }
    void setActiveGeometricAnnotations(std::optional<std::size_t> index)
    {
        m_annotations.setActive(index);
    }
    bool hasMultipleLayers() const;

    /// 256 QRgb entries by label value, alpha halved; cached until the layers are replaced.
    const QVector<unsigned int> &pixelwiseColorTable(std::optional<std::size_t> index = {}) const;

    DataDescriptor *findDescriptorFromID(const QString &id) const;
    /// True when the server names no supported loaders or names this one.
    bool isSupportRemoteIoAlgorithm(const std::string &loader) const;
    /// Layer ids of both kinds, and dataset ids, are non-empty and unique; tags are consistent.
    bool checkIdsUniqueness() const;
    /// Appends a record made by the caller; its identifier, or "" when refused (server project).
    std::string addDummyDescriptor(std::unique_ptr<DataDescriptor> descriptor);

    /// Removes datasets with their files (local project) and announces it; foreign pointers
    /// are skipped. A server project asks the server, whose deletion events take the records
    /// out; `refused` (may be null) gets the number of datasets the server kept. True when
    /// something was deleted or at least one deletion was accepted.
    bool deleteDescriptors(const std::vector<DataDescriptor *> &descriptors,
                           std::size_t *refused = nullptr);
    /// deleteDescriptors() of a server project sent from a worker
    /// (project/ProjectDeferredDeletion.h).
    class DeferredDeletion;

    // Server events (project/ProjectRemoteEvents.h).

    /// Applies one event of a server project's stream when its timestamp directly follows the
    /// last applied one; true when it was applied. Server changes the open project does not
    /// follow are announced through signalServerMessage. Lets the exception of a malformed
    /// dataset object pass (the timestamp is consumed by then).
    bool applyRemoteEvent(int timestamp, const QJsonObject &event);
    /// The timestamp of the last event applied, or of the server's newest event at opening.
    int latestEventTimestamp() const { return m_latestEventTimestamp; }

    /// The error text of a load that the user cancelled; compare for equality.
    static const std::string LoadInterrupted;

    /// The loaded dataset, or null.
    DataSet *currentDataSet() const { return m_currentDataSet.get(); }
    /// Announces and destroys the loaded dataset without saving it; false when none is loaded.
    /// The progress is not used.
    bool unloadCurrentDataSet(Progress *progress = nullptr);
    /// Unloads the current dataset and installs this one (null does nothing).
    void setCurrentDataSet(std::unique_ptr<DataSet> dataSet);
    /// Hands the loaded dataset to the caller, cut off from the receivers of its edit signals.
    std::unique_ptr<DataSet> takeCurrentDataSet();
    /// Unloads the current dataset (unsaved) and loads this one as the new current dataset.
    /// Errors are texts for the user; a cancelled load gives LoadInterrupted. Files read ahead
    /// (DataSetFileReader) are taken instead of being read again.
    Utils::Expected<DataSet *, std::string>
    loadDataSet(DataDescriptor &descriptor, Progress *progress, DataSetFiles *readAhead = nullptr);

    /// Stores a label-map file in layer 0 of the dataset, locally or on the server.
    Utils::Expected<void, std::string> addLabelMapToProject(const SharedImageSet &image,
                                                            DataDescriptor *descriptor,
                                                            const QString &path,
                                                            Progress *progress);
    /// Writes the dataset and label-map thumbnails missing from a local project folder.
    void generateMissingThumbnails(Progress *progress) const;

    // Import of outside data (project/ProjectImport.h).

    /// Imports the entries as new datasets, then the label maps among them.
    ImportResult import(const std::vector<Import::Entry> &entries, bool copy, LayersToModify layers,
                        Progress *progress);
    /// Imports one entry; with `image` and `copy` that image is stored instead of loading.
    ImportResult import(const Import::Entry &entry, bool copy, SharedImageSet *image,
                        std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress);
    /// Replaces the layer definitions of a local project and migrates the stored label maps and
    /// annotation files (project/ProjectLayerChange.h). The progress is not used.
    LayerChangeResult applyNewLayers(
        Flags<ProjectType> flags,
        std::vector<std::unique_ptr<TypeSpecificData<PixelwiseLabelType>>> pixelwise,
        const std::vector<std::vector<std::optional<std::size_t>>> &pixelwiseTypes,
        std::vector<std::unique_ptr<TypeSpecificData<GeometricAnnotationType>>> geometric,
        const std::vector<std::vector<std::optional<std::size_t>>> &geometricTypes,
        Progress *progress);
    /// Rewrites the label values of the stored label maps of old layer `index`; false when no
    /// value changes.
    bool migrateData(std::size_t index, const TypeSpecificData<PixelwiseLabelType> &layer,
                     const std::vector<std::optional<std::size_t>> &types);
    /// Renumbers the annotation types of the stored annotation files of old layer `index`.
    bool migrateData(std::size_t index, const TypeSpecificData<GeometricAnnotationType> &layer,
                     const std::vector<std::optional<std::size_t>> &types);

    /// Takes datasets, tags and label data over from another local project, which is only read
    /// (project/ProjectMerge.h).
    ImportFromProjectResult importDescriptorsFromProject(const Project &other,
                                                         Flags<ImportProjectOption> options,
                                                         bool dryRun, Progress *progress);

    /// Writes DICOM segmentations into the layers of the dataset they reference.
    bool importLayers(std::vector<SharedImageSet *> labelMaps, LayersToModify layers,
                      Progress *progress);

    void setFailureCallback(FailureCallback callback) { m_failureCallback = std::move(callback); }
    FailureCallback failureCallback() const { return m_failureCallback; }

    bool allowsData2D() const
    {
        return m_settings.dataType.testAnyFlags(Flags<DataType>::fromInt(3));
    }
    bool allowsData3D() const
    {
        return m_settings.dataType.testAnyFlags(Flags<DataType>::fromInt(12));
    }
    bool allowsDataSingleChannel() const
    {
        return m_settings.dataType.testAnyFlags(Flags<DataType>::fromInt(5));
    }
    bool allowsDataMultiChannel() const
    {
        return m_settings.dataType.testAnyFlags(Flags<DataType>::fromInt(10));
    }
    static bool isDatasetCompatible(const Flags<DataType> &dataType, const ImageMetadata &metadata);
    bool isDatasetCompatible(const ImageMetadata &metadata) const;
    std::optional<ExternalDataStorage> findExternalDataStorage(int id) const;
    std::vector<std::string> datasetGroupingHierarchy() const
    {
        return m_settings.groupingHierarchy;
    }
    void setDatasetGroupingHierarchy(const std::vector<std::string> &grouping)
    {
        m_settings.groupingHierarchy = grouping;
    }
    /// Renames, narrows the accepted data (deleting datasets that no longer fit) and moves the
    /// folder. False for a read-only project, a failed move, or no change but disabledActions.
    bool applySettingsChange(const SettingsUpdate &update);
    /// Creates the project's sub-folders (writable local projects only).
    bool ensureDirectoriesExist() const;

    /// What the project's dataset records see of it: its layers, tags and storage, and the
    /// announcements they ask the project to make.
    operator const ProjectContext &() const { return m_recordContext; }

    Signal<> signalDescriptorsAdded;
    Signal<DataDescriptor *> signalDescriptorModified;
    Signal<> signalDataOwned;
    Signal<const DataDescriptor *> signalBeforeDescriptorDeleted;
    Signal<> signalDescriptorsDeleted;
    Signal<const DataDescriptor *> signalThumbnailChanged;
    Signal<const DataDescriptor *, const QString &> signalLabelMapChanged;
    Signal<DataSet &> signalDataSetUnloading;
    Signal<const DataDescriptor &> signalBeforeDataSetLoad;
    Signal<DataSet &> signalDataSetLoaded;
    Signal<SharedImageSet &, Progress *> signalImageLoaded;
    Signal<> signalRenamed;
    Signal<const QString &, const QString &> signalMoved;
    Signal<> signalBeforeTagsChange;
    Signal<> signalTagsChanged;
    Signal<> signalBeforeLayersChange;
    Signal<> signalLayersChanged;
    Signal<> signalBeforeActiveLayerChange;
    Signal<> signalActiveLayerChanged;
    Signal<const PixelwiseLayer *> signalActivePixelwiseChanged;
    Signal<const AnnotationLayer *> signalActiveGeometricAnnotationsChanged;
    Signal<std::string> signalServerMessage;

private:
    /// Opens a local project from the block; with `consumable` (the block itself), the records'
    /// entries are released as they are read.
    static std::unique_ptr<Project> loadLocal(const QString &folder, const Properties &block,
                                              Properties *consumable, bool readOnly);
    class RecordContext final : public ProjectContext
    {
    public:
        explicit RecordContext(Project &project)
            : m_project(project)
        {
        }

        bool isRemoteProject() const override { return m_project.m_type == Type::Remote; }
        QString projectPath() const override { return m_project.m_settings.path; }
        const TagSystem &tagSystem() const override { return m_project.m_tagSystem; }
        const DatasetLicenseSystem &datasetLicenseSystem() const override
        {
            return m_project.m_datasetLicenseSystem;
        }
        const LayerList<PixelwiseLayer> &pixelwiseLayerList() const override
        {
            return m_project.m_pixelwise;
        }
        const LayerList<AnnotationLayer> &annotationLayerList() const override
        {
            return m_project.m_annotations;
        }
        const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const override
        {
            return m_project.m_descriptors;
        }
        DataDescriptor *findDescriptorFromID(const QString &id) const override
        {
            return m_project.findDescriptorFromID(id);
        }
        ProjectAnnouncements &announcements() const override { return m_project; }
        void renameLoadedImage(const DataDescriptor &descriptor,
                               const QString &name) const override;
        void unloadRelatedImage() const override;
        bool relatedImageLoaded() const override;
        ProjectStorage &storage() const override { return *m_project.m_storage; }
        const Project *asProject() const override { return &m_project; }
        bool isReadOnly() const override { return m_project.m_readOnly; }
        int32_t projectRevision() const override { return m_project.m_settings.revision; }
        bool canEditData() const override { return m_project.m_permissions.canEditData; }
        FailureCallback failureCallback() const override { return m_project.m_failureCallback; }
        std::optional<ExternalDataStorage> findExternalDataStorage(int id) const override
        {
            return m_project.findExternalDataStorage(id);
        }
        std::shared_ptr<Network::AuthorizationProvider> authProviderShared() const override
        {
            return m_project.m_authProvider;
        }

    private:
        Project &m_project;
    };

    // ProjectAnnouncements
    void descriptorsAdded() override { signalDescriptorsAdded(); }
    void descriptorModified(DataDescriptor *descriptor) override
    {
        signalDescriptorModified(descriptor);
    }
    void beforeDescriptorDeleted(const DataDescriptor *descriptor) override
    {
        signalBeforeDescriptorDeleted(descriptor);
    }
    void descriptorsDeleted() override { signalDescriptorsDeleted(); }
    void beforeLayersChange() override { signalBeforeLayersChange(); }
    void layersChanged() override { signalLayersChanged(); }
    void thumbnailChanged(const DataDescriptor *descriptor) override
    {
        signalThumbnailChanged(descriptor);
    }
    void labelMapChanged(const DataDescriptor *descriptor, const QString &layerId) override
    {
        signalLabelMapChanged(descriptor, layerId);
    }
    void imageLoaded(SharedImageSet &image, Progress *progress) override
    {
        signalImageLoaded(image, progress);
    }
    void dataOwned() override { signalDataOwned(); }
    void serverMessage(const std::string &message) override { signalServerMessage(message); }
    std::unique_ptr<SignalBlocker> holdDescriptorModified() override
    {
        return std::make_unique<SignalBlocker>(signalDescriptorModified);
    }

    /// Layer 0 of each kind that has layers becomes active.
    void activateFirstLayers();
    /// The collaborators holding the state, for the code that implements the larger operations.
    ProjectParts parts();
    /// Makes the collaborators' announcements this project's own.
    void forwardPartSignals();

    Settings m_settings;
    Permissions m_permissions;
    FailureCallback m_failureCallback;
    const bool m_readOnly;
    const Type m_type;
    TagSystem m_tagSystem;
    std::vector<std::unique_ptr<DataDescriptor>> m_descriptors;
    std::unique_ptr<Experiments> m_experiments;
    std::shared_ptr<Network::AuthorizationProvider> m_authProvider;
    std::unique_ptr<ProjectStorage> m_storage;
    Network::ServerInfo m_serverInfo;
    LayerList<PixelwiseLayer> m_pixelwise;
    /// Colour tables by label-map layer, built on first use, dropped when the layers change.
    mutable std::vector<std::optional<QVector<unsigned int>>> m_colorTables;
    LayerList<AnnotationLayer> m_annotations;
    DatasetLicenseSystem m_datasetLicenseSystem;
    CurrentDataSetSlot m_currentDataSet;
    RecordContext m_recordContext{*this};
    int m_latestEventTimestamp = 0;
};

}  // namespace Quarvex
