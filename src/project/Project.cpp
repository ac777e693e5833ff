/*
 * Builds an open project and holds its state, while larger operations such as deletion, import,
 * merging, layer changes and dataset loading are handed to collaborators. The factories construct
 * an empty Project, fill it from a block, a server description or given layers, and return it by
 * unique_ptr, so an exception on the way destroys the half-built object. Collaborators that must
 * change private state get parts() next to the project itself. The layer lists, tag system and
 * dataset slot report their changes by signal, and the constructor wires these to the project's
 * own signals, so receivers need to connect to the project alone.
 */
#include "project/Project.h"

#include "dataset/DataComponentRegistration.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataSet.h"
#include "io/LocalFolderStorage.h"
#include "io/ServerProjectStorage.h"
#include "project/Experiments.h"
#include "project/ProjectDataSetLoading.h"
#include "project/ProjectDeferredDeletion.h"
#include "project/ProjectDeletion.h"
#include "project/ProjectFactory.h"
#include "project/ProjectFolder.h"
#include "project/ProjectImport.h"
#include "project/ProjectLabelMaps.h"
#include "project/ProjectLayerChange.h"
#include "project/ProjectParts.h"
#include "project/ProjectPersistence.h"
#include "project/ProjectRemoteEvents.h"
#include "project/VindraPlugin.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>

#include <QColor>
#include <QDir>

#include <algorithm>

namespace Quarvex {

namespace {

/// Identifiers seen so far, for a count known ahead: an open-addressed table of the strings
/// themselves, without a node of its own for each as a set makes.
class IdentifierTable
{
public:
    // `count` is the largest number of insertions the table may take, repeated identifiers not
    // counted. The size is a power of two and at least twice that, so half of the slots or more
    // stay empty: a count of 8 keeps 16 slots, a count of 9 needs 18 and gets 32.
    explicit IdentifierTable(size_t count)
    {
        size_t size = 16;
        while (size < count * 2)
            size *= 2;
        m_slots.assign(size, nullptr);
    }
    /// False when an equal identifier was inserted before; `id` must outlive the table.
    bool insertNew(const QString &id)
    {
        // Masking replaces the modulo only because the size is a power of two.
        const size_t mask = m_slots.size() - 1;
        // Linear probing that wraps at the end of the table. The loop has no exit for a full table
        // and relies on the free slots left by the constructor, so inserting more identifiers than
        // announced could make it run forever.
        for (size_t slot = qHash(id) & mask;; slot = (slot + 1) & mask) {
            if (!m_slots[slot]) {
                m_slots[slot] = &id;
                return true;
            }
            // Different identifiers can land in the same slot, so only comparing the strings tells
            // a duplicate from a collision; after a collision the search moves on to the next
            // slot.
            if (*m_slots[slot] == id)
                return false;
        }
    }

private:
    // Null marks a free slot. The strings belong to the caller.
    std::vector<const QString *> m_slots;
};

}  // namespace

// Members are initialised in the order of their declaration, so Experiments gets a reference to a
// project whose storage, layer lists and dataset slot do not exist yet; its constructor may keep
// the reference but must not use those. Dummy projects get the local folder storage too, as only
// Remote selects the server.
Project::Project(bool readOnly, Type type,
                 std::shared_ptr<Network::AuthorizationProvider> authProvider)
    : m_readOnly(readOnly)
    , m_type(type)
    , m_experiments(std::make_unique<Experiments>(*this))
    , m_authProvider(std::move(authProvider))
    , m_storage(type == Type::Remote
                    ? std::unique_ptr<ProjectStorage>(std::make_unique<IO::ServerProjectStorage>())
                    : std::make_unique<IO::LocalFolderStorage>())
{
    // Label maps this project reads back must rebuild the application's components.
    Vindra::registerDataComponents();
    // The provider is chosen in three steps: the caller's, then the DICOM module's default, then a
    // new static one. After the constructor m_authProvider is therefore never null.
    if (!m_authProvider) {
        // Projects without their own provider share the DICOM module's default, when it has one.
        for (const auto &dicom : PluginManager::get().loadedPlugins<DicomPlugin>()) {
            m_authProvider = dicom->defaultAuthorizationProvider();
            if (m_authProvider)
                QVX_LOG_DEBUG("", "Using global default authorization provider");
            // Only the first loaded DICOM plugin is asked, even when it has no default to offer.
            break;
        }
    }
    if (!m_authProvider)
        m_authProvider = std::make_shared<Network::StaticAuthorizationProvider>();

    // Clears the removed licence from the records that carry it, so that none keeps an id that no
    // longer resolves.
    m_datasetLicenseSystem.signalLicenseRemoved.connect(
        this, [this](const DatasetLicenseSystem::DatasetLicense &license) {
            for (const auto &descriptor : m_descriptors)
                if (descriptor->datasetLicenseId() == license.id)
                    descriptor->setDatasetLicenseId(QString());
        });
    m_tagSystem.signalBeforeTagsChange.connect([this] { signalBeforeTagsChange(); });
    // The records' values are converted before the change is announced, so receivers of
    // signalTagsChanged already read tags in the new form. An empty converter means the stored
    // values stay as they are; the announcement still goes out.
    m_tagSystem.signalTagsChanged.connect([this](const TagSystem::ValueConverter &converter) {
        if (converter)
            for (const auto &descriptor : m_descriptors)
                DataDescriptor::Intake::setTagValues(*descriptor,
                                                     converter(descriptor->tags().values()));
        signalTagsChanged();
    });
    forwardPartSignals();
}

void Project::forwardPartSignals()
{
    // Both layer kinds feed the same before-signal. After the change the signal of the specific
    // kind goes out first, then the general one, so a receiver of the general signal can count on
    // the specific receivers having run.
    m_pixelwise.signalBeforeActiveChange.connect([this] { signalBeforeActiveLayerChange(); });
    m_pixelwise.signalActiveChanged.connect([this](const PixelwiseLayer *layer) {
        signalActivePixelwiseChanged(layer);
        signalActiveLayerChanged();
    });
    // The cache is indexed by layer position, and after a replacement the same position can hold
    // another layer with other colours.
    m_pixelwise.signalReplaced.connect([this] { m_colorTables.clear(); });
    m_annotations.signalBeforeActiveChange.connect([this] { signalBeforeActiveLayerChange(); });
    m_annotations.signalActiveChanged.connect([this](const AnnotationLayer *layer) {
        signalActiveGeometricAnnotationsChanged(layer);
        signalActiveLayerChanged();
    });
    m_currentDataSet.signalUnloading.connect(
        [this](DataSet &dataSet) { signalDataSetUnloading(dataSet); });
    m_currentDataSet.signalBeforeLoad.connect(
        [this](const DataDescriptor &descriptor) { signalBeforeDataSetLoad(descriptor); });
    m_currentDataSet.signalLoaded.connect(
        [this](DataSet &dataSet) { signalDataSetLoaded(dataSet); });
}

// The descriptors are a vector of unique_ptr and cannot be copied, so the result refers to this
// project's members and must not outlive it.
ProjectParts Project::parts()
{
    return ProjectParts{m_settings,    m_descriptors,    m_pixelwise,
                        m_annotations, m_currentDataSet, *this};
}

const std::string Project::LoadInterrupted = "INTERRUPTED";

Project::~Project()
{
    // Receivers see the loaded dataset leave while the project is still complete.
    unloadCurrentDataSet(nullptr);
}

// Without a consumable block the caller's properties are only read and can be used again
// afterwards.
std::unique_ptr<Project> Project::loadLocalProject(const QString &folder, const Properties &block,
                                                   bool readOnly)
{
    return loadLocal(folder, block, nullptr, readOnly);
}

// The same block is passed twice: as the const view and as the object to consume. The caller must
// not expect its contents to be intact after the call.
std::unique_ptr<Project> Project::Factory::openLocalProject(const QString &folder,
                                                            Properties &&block, bool readOnly)
{
    return loadLocal(folder, block, &block, readOnly);
}

// `block` is read only when `consumable` is null; otherwise the consumable one is moved into the
// reader. The steps depend on each other: the path comes first because records and directories are
// located through it, and the checks come after the block has been read.
std::unique_ptr<Project> Project::loadLocal(const QString &folder, const Properties &block,
                                            Properties *consumable, bool readOnly)
{
    auto project = std::make_unique<Project>(readOnly, Type::Local);
    // Made absolute so that a later change of the working directory does not redirect the project:
    // "data/../proj/" opened from /home/work becomes /home/work/proj.
    project->m_settings.path = QDir(QDir::cleanPath(folder)).absolutePath();
    try {
        if (consumable)
            ProjectPersistence::configure(*project, project->parts(), std::move(*consumable));
        else
            project->configure(&block);
        // A false result does not stop the opening, unlike in createNewLocalProject().
        project->ensureDirectoriesExist();
        // Saves of this project that were killed may have left temporaries; the ones a live
        // process still writes are held by it and stay.
        if (!readOnly)
            ProjectFolder::removeLeftoverTemporaries(project->m_settings.path);
        // With more than one layer of a kind, the active layers stay as reading the block left
        // them. Otherwise there is no choice to make and the single layer of each kind becomes
        // active.
        if (!project->hasMultipleLayers())
            project->activateFirstLayers();
        // Thrown inside the try block, so the caller reads "Could not restore project: Non-unique
        // IDs in project".
        if (!project->checkIdsUniqueness())
            throw std::runtime_error("Non-unique IDs in project");
    } catch (const FileFormatError &e) {
        // Handled apart from the other exceptions so that the type survives the added prefix and
        // callers can still tell a bad file format from other failures.
        throw FileFormatError(std::string("Could not restore project: ") + e.what());
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Could not restore project: ") + e.what());
    }
    // Plugins hear of the project only once it has passed the checks. This stands outside the try
    // block, so an exception from here would not get the "Could not restore project" prefix.
    notifyPluginsProjectLoaded(*project);
    return project;
}

// The server counterpart of loadLocal(): no directories are created and no temporaries removed.
// Standard exceptions all leave as std::runtime_error, a FileFormatError included.
std::unique_ptr<Project>
Project::Factory::openServerProject(const QString &address, const Properties &block, bool readOnly,
                                    std::shared_ptr<Network::AuthorizationProvider> authProvider)
{
    auto project = std::make_unique<Project>(readOnly, Type::Remote, std::move(authProvider));
    // Stored as given: the path cleaning used for local folders would merge the slashes after the
    // scheme and break the address.
    project->m_settings.path = address;
    try {
        project->configure(&block);
        if (!project->hasMultipleLayers())
            project->activateFirstLayers();
        if (!project->checkIdsUniqueness())
            throw std::runtime_error("Non-unique IDs in project");
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Could not restore project: ") + e.what());
    }
    return project;
}

std::unique_ptr<Project>
Project::createNewLocalProject(Settings settings,
                               std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise,
                               std::vector<std::unique_ptr<AnnotationLayer>> geometric)
{
    // Asks whether layers were given, so it must run before the vectors are moved into the project
    // below.
    ProjectPersistence::checkNewLocalProject(settings, pixelwise.empty(), geometric.empty());
    settings.path = QDir(QDir::cleanPath(settings.path)).absolutePath();
    auto project = std::make_unique<Project>(false, Type::Local);
    project->m_settings = std::move(settings);
    project->m_pixelwise.restore(std::move(pixelwise));
    project->m_annotations.restore(std::move(geometric));
    // Checked before the directories are created, so that layers with bad identifiers leave no
    // folders behind.
    if (!project->checkIdsUniqueness())
        throw std::runtime_error("Non-unique IDs in project");
    project->activateFirstLayers();
    if (!project->ensureDirectoriesExist())
        throw std::runtime_error("Could not create essential project directories");
    notifyPluginsProjectLoaded(*project);
    return project;
}

// The flags, not the vectors, decide which layers are taken: a vector whose flag is missing is
// destroyed with the parameters. Activation follows the restore because it only acts on kinds that
// have layers.
std::unique_ptr<Project>
Project::dummyProject(Flags<ProjectType> flags,
                      std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise,
                      std::vector<std::unique_ptr<AnnotationLayer>> geometric)
{
    auto project = std::make_unique<Project>(false, Type::Dummy);
    project->m_settings.projectType = flags;
    if (flags.testFlag(ProjectType::PixelwiseSegmentation))
        project->m_pixelwise.restore(std::move(pixelwise));
    if (flags.testFlag(ProjectType::GeometricAnnotations))
        project->m_annotations.restore(std::move(geometric));
    project->activateFirstLayers();
    notifyPluginsProjectLoaded(*project);
    return project;
}

// The flags are derived from the layers found, so a block with only pixelwise layers gives a
// project without the GeometricAnnotations flag. A block without "tagTypes" leaves the tag system
// as constructed.
std::unique_ptr<Project> Project::dummyProject(const Properties &block)
{
    auto pixelwise = ProjectPersistence::readLayers<PixelwiseLayer>(block, "pixelwiseLayers");
    auto geometric
        = ProjectPersistence::readLayers<AnnotationLayer>(block, "geometricAnnotationLayers");
    Flags<ProjectType> flags;
    if (!pixelwise.empty())
        flags.setFlag(ProjectType::PixelwiseSegmentation);
    if (!geometric.empty())
        flags.setFlag(ProjectType::GeometricAnnotations);
    auto project = dummyProject(flags, std::move(pixelwise), std::move(geometric));
    if (const Properties *tags = block.subProperties("tagTypes"))
        project->m_tagSystem.configure(tags);
    return project;
}

// Turns the error text returned by fromJson() into an exception. What was read up to the error
// goes away with the local project.
std::unique_ptr<Project> Project::dummyProject(const QJsonObject &description)
{
    auto project = std::make_unique<Project>(false, Type::Dummy);
    if (auto error = fromJson(description, *project))
        throw std::runtime_error(*error);
    notifyPluginsProjectLoaded(*project);
    return project;
}

// A null block is ignored, here and in configure().
void Project::configuration(Properties *block) const
{
    if (block)
        ProjectPersistence::configuration(*this, *block);
}

void Project::configure(const Properties *block)
{
    if (block)
        ProjectPersistence::configure(*this, parts(), *block);
}

Project::PixelwiseLayer *Project::pixelwise(std::optional<std::size_t> index) const
{
    return m_pixelwise.layer(index);
}

Project::AnnotationLayer *Project::geometricAnnotations(std::optional<std::size_t> index) const
{
    return m_annotations.layer(index);
}

// Counts each kind by itself: one pixelwise and one annotation layer together still give false.
bool Project::hasMultipleLayers() const
{
    return m_pixelwise.size() > 1 || m_annotations.size() > 1;
}

// The checks for empty lists are needed because setting an active index requires a layer at that
// position.
void Project::activateFirstLayers()
{
    if (!m_pixelwise.empty())
        setActivePixelwise(0);
    if (!m_annotations.empty())
        setActiveGeometricAnnotations(0);
}

// Without an index the active layer is used, or layer 0 when none is active; a layer must exist at
// the resulting position. The returned reference points into the cache, which is cleared when the
// layers are replaced and may reallocate when a table for a higher layer is requested, so callers
// that keep the table should copy it.
const QVector<unsigned int> &Project::pixelwiseColorTable(std::optional<std::size_t> index) const
{
    const std::size_t layerIndex = index.value_or(m_pixelwise.activeIndex().value_or(0));
    if (m_colorTables.size() < layerIndex + 1)
        m_colorTables.resize(layerIndex + 1);
    auto &entry = m_colorTables[layerIndex];
    if (entry)
        return *entry;
    // Values without a label keep 0, which is fully transparent black. Label values index this
    // table directly and must stay below 256.
    QVector<unsigned int> table(256, 0u);
    // Truncates instead of rounding, then keeps the low 8 bits: 0.5 gives 127.5 and so 127, 1.0
    // gives 255. Components outside 0 to 1 wrap around instead of being clamped: 1.01 gives 257
    // and so 1.
    const auto channel = [](double component) {
        return static_cast<unsigned int>(static_cast<int64_t>(255.0 * component)) & 0xFFu;
    };
    for (const auto &label : m_pixelwise.layers()[layerIndex]->types()) {
        const Eigen::Vector4d &c = label.color;
        // The alpha is halved before the conversion, so an opaque label ends up with 127.
        table[label.value] = qRgba(int(channel(c[0])), int(channel(c[1])), int(channel(c[2])),
                                   int(channel(c[3] * 0.5)));
    }
    // Stored only when complete, so an exception while building leaves the entry empty and the
    // next call starts again.
    entry = std::move(table);
    return *entry;
}

// Linear search. The project keeps ownership, so the pointer is valid only until the record is
// deleted.
DataDescriptor *Project::findDescriptorFromID(const QString &id) const
{
    for (const auto &descriptor : m_descriptors)
        if (descriptor->identifier() == id)
            return descriptor.get();
    return nullptr;
}

bool Project::isSupportRemoteIoAlgorithm(const std::string &loader) const
{
    const auto &loaders = m_serverInfo.supportedDataSourceLoaders;
    return loaders.empty() || std::find(loaders.begin(), loaders.end(), loader) != loaders.end();
}

// Layers of both kinds share one table, so a pixelwise and an annotation layer may not have the
// same id. Datasets have a table of their own and may repeat a layer's id.
bool Project::checkIdsUniqueness() const
{
    const QString none;
    IdentifierTable layerIds(m_pixelwise.layers().size() + m_annotations.layers().size() + 1);
    // Entering the empty string first makes an empty id count as a duplicate, without a check of
    // its own. It is also why each table is sized for one more entry: two pixelwise layers and one
    // annotation layer give a count of 4.
    layerIds.insertNew(none);
    for (const auto &layer : m_pixelwise.layers())
        if (!layerIds.insertNew(layer->id()))
            return false;
    for (const auto &layer : m_annotations.layers())
        if (!layerIds.insertNew(layer->id()))
            return false;
    IdentifierTable datasetIds(m_descriptors.size() + 1);
    datasetIds.insertNew(none);
    for (const auto &descriptor : m_descriptors)
        if (!datasetIds.insertNew(descriptor->identifier()))
            return false;
    return m_tagSystem.checkConsistency();
}

std::string Project::addDummyDescriptor(std::unique_ptr<DataDescriptor> descriptor)
{
    if (m_type == Type::Remote || !descriptor)
        return {};
    if (m_type == Type::Local)
        QVX_LOG_WARN("", "Using addDescriptor without a dummy project. This might lead to "
                         "invalid projects.");
    // Taken before the move, which leaves `descriptor` null.
    const std::string id = descriptor->identifier().toStdString();
    m_descriptors.push_back(std::move(descriptor));
    signalDescriptorsAdded();
    return id;
}

bool Project::deleteDescriptors(const std::vector<DataDescriptor *> &descriptors,
                                std::size_t *refused)
{
    return ProjectDeletion::deleteDescriptors(*this, parts(), descriptors, refused);
}

// As a nested class, DeferredDeletion may call the private parts(), which ProjectDeletion cannot
// reach by itself.
ProjectStorage::RecordDeletion
Project::DeferredDeletion::prepare(Project &project,
                                   const std::vector<DataDescriptor *> &descriptors)
{
    return ProjectDeletion::prepare(project.parts(), project, descriptors);
}

// The last timestamp is passed along because the decision whether this event is next in line
// depends on it.
bool Project::applyRemoteEvent(int timestamp, const QJsonObject &event)
{
    return ProjectRemoteEvents::apply(*this, parts(), m_latestEventTimestamp, timestamp, event);
}

bool Project::isDatasetCompatible(const Flags<DataType> &dataType, const ImageMetadata &metadata)
{
    // The qualification selects the namespace's function. Unqualified, the name would find this
    // member first and the call would recurse without end.
    return ::Quarvex::isDatasetCompatible(dataType, metadata);
}

bool Project::isDatasetCompatible(const ImageMetadata &metadata) const
{
    return ::Quarvex::isDatasetCompatible(m_settings.dataType, metadata);
}

// Returns a copy of the first storage with this id, so the result stays valid when the settings
// change.
std::optional<ExternalDataStorage> Project::findExternalDataStorage(int id) const
{
    for (const auto &storage : m_settings.externalDataStorages)
        if (storage.id == id)
            return storage;
    return std::nullopt;
}

// Applies the differences one by one, each stored before it is announced. Nothing is rolled back:
// when a rename succeeds and the move then fails, the result is false although the project already
// has its new name.
bool Project::applySettingsChange(const SettingsUpdate &update)
{
    if (m_readOnly)
        return false;
    bool changed = false;
    if (update.name != m_settings.name) {
        m_settings.name = update.name;
        signalRenamed();
        changed = true;
    }
    if (update.dataType != m_settings.dataType) {
        // Must be set before the loop, because isDatasetCompatible() with metadata alone tests
        // against m_settings.dataType.
        m_settings.dataType = update.dataType;
        // Collected first and deleted afterwards, since deleting takes records out of
        // m_descriptors while the loop would still be walking over it.
        std::vector<DataDescriptor *> incompatible;
        for (const auto &descriptor : m_descriptors)
            if (!isDatasetCompatible(descriptor->imageMetadata()))
                incompatible.push_back(descriptor.get());
        deleteDescriptors(incompatible);
        changed = true;
    }
    bool moveFailed = false;
    if (update.path != m_settings.path) {
        // A copy, because the setting is overwritten before signalMoved reports both paths.
        const QString oldPath = m_settings.path;
        switch (ProjectFolder::move(oldPath, update.path)) {
        // A move that never began counts neither as a change nor as a failure, so the result then
        // depends on the other settings.
        case ProjectFolder::MoveResult::NotStarted:
            break;
        case ProjectFolder::MoveResult::Failed:
            moveFailed = true;
            break;
        case ProjectFolder::MoveResult::Moved:
            // The path is updated only after the folder has moved, so after a failed move the
            // project still points to the old one.
            m_settings.path = QDir::cleanPath(update.path);
            signalMoved(oldPath, m_settings.path);
            changed = true;
            break;
        }
    }
    // Stored without setting `changed`, so an update of this alone returns false.
    if (update.disabledActions != m_settings.disabledActions)
        m_settings.disabledActions = update.disabledActions;
    return changed && !moveFailed;
}

bool Project::ensureDirectoriesExist() const
{
    return ProjectFolder::ensureDirectoriesExist(*this);
}

// The record is recognised by address, not by identifier. Nothing happens when another dataset is
// loaded, none is, or the loaded one has no image.
void Project::RecordContext::renameLoadedImage(const DataDescriptor &descriptor,
                                               const QString &name) const
{
    const DataSet *current = m_project.m_currentDataSet.get();
    if (current && &current->descriptor() == &descriptor && current->image())
        current->image()->setName(name.toStdString());
}

// Acts on whichever dataset is loaded, without comparing records; with none loaded it does
// nothing.
void Project::RecordContext::unloadRelatedImage() const
{
    if (DataSet *current = m_project.m_currentDataSet.get())
        current->unloadRelatedImage();
}

bool Project::RecordContext::relatedImageLoaded() const
{
    return m_project.m_currentDataSet.get() && m_project.m_currentDataSet.get()->relatedImage();
}

bool Project::unloadCurrentDataSet(Progress *progress)
{
    static_cast<void>(progress);
    return m_currentDataSet.unload();
}

void Project::setCurrentDataSet(std::unique_ptr<DataSet> dataSet)
{
    m_currentDataSet.install(std::move(dataSet));
}

// Ownership passes to the caller, and the slot itself is handed over because the dataset has to be
// taken out of it.
std::unique_ptr<DataSet> Project::takeCurrentDataSet()
{
    return ProjectDataSetLoading::takeCurrentDataSet(m_currentDataSet);
}

// The loading code works directly on the slot, so the unloading, before-load and loaded signals
// reach receivers through the connections made in forwardPartSignals().
Utils::Expected<DataSet *, std::string>
Project::loadDataSet(DataDescriptor &descriptor, Progress *progress, DataSetFiles *readAhead)
{
    return ProjectDataSetLoading::loadDataSet(*this, m_currentDataSet, descriptor, progress,
                                              readAhead);
}

Utils::Expected<void, std::string> Project::addLabelMapToProject(const SharedImageSet &image,
                                                                 DataDescriptor *descriptor,
                                                                 const QString &path,
                                                                 Progress *progress)
{
    return ProjectLabelMaps::addLabelMapToProject(*this, image, descriptor, path, progress);
}

void Project::generateMissingThumbnails(Progress *progress) const
{
    ProjectLabelMaps::generateMissingThumbnails(*this, progress);
}

Project::ImportResult Project::import(const std::vector<Import::Entry> &entries, bool copy,
                                      LayersToModify layers, Progress *progress)
{
    return ProjectImport::importEntries(*this, parts(), entries, copy, layers, progress);
}

Project::ImportResult Project::import(const Import::Entry &entry, bool copy, SharedImageSet *image,
                                      std::shared_ptr<Dicom::DatasetCache> cache,
                                      Progress *progress)
{
    return ProjectImport::importEntry(*this, parts(), entry, copy, image, std::move(cache),
                                      progress);
}

// Gets parts() because the layer lists and settings themselves are replaced. The layer vectors are
// moved on, so the caller must not use them afterwards.
LayerChangeResult Project::applyNewLayers(
    Flags<ProjectType> flags, std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise,
    const std::vector<std::vector<std::optional<std::size_t>>> &pixelwiseTypes,
    std::vector<std::unique_ptr<AnnotationLayer>> geometric,
    const std::vector<std::vector<std::optional<std::size_t>>> &geometricTypes, Progress *)
{
    return ProjectLayerChange::applyNewLayers(*this, parts(), flags, std::move(pixelwise),
                                              pixelwiseTypes, std::move(geometric), geometricTypes);
}

// Gets no parts(): only the public interface of the project is available to the migration. The
// type of `layer` selects between this overload and the one for annotations.
bool Project::migrateData(std::size_t index, const PixelwiseLayer &layer,
                          const std::vector<std::optional<std::size_t>> &types)
{
    return ProjectLayerChange::migrateData(*this, index, layer, types, nullptr);
}

bool Project::migrateData(std::size_t index, const AnnotationLayer &layer,
                          const std::vector<std::optional<std::size_t>> &types)
{
    return ProjectLayerChange::migrateData(*this, index, layer, types, nullptr);
}

// Only this project's parts are handed over; the other project is passed as const, so the merge
// has write access on one side alone.
Project::ImportFromProjectResult
Project::importDescriptorsFromProject(const Project &other, Flags<ImportProjectOption> options,
                                      bool dryRun, Progress *progress)
{
    return ProjectMerge::importDescriptorsFromProject(*this, parts(), other, options, dryRun,
                                                      progress);
}

bool Project::importLayers(std::vector<SharedImageSet *> labelMaps, LayersToModify layers,
                           Progress *progress)
{
    return ProjectImport::importLayers(*this, labelMaps, layers, progress);
}

}  // namespace Quarvex
