/*
 * Opens a project folder and exchanges its datasets with a host application as images, label maps
 * and landmark point sets. load() must succeed before the other operations have a project to work
 * on; without one they return false, null or empty results. Images handed out carry the dataset's
 * identifier in their "id" property, and descriptorOf() follows it back when saveLandmarks() has
 * to find the annotation file. loadLandmarks() also remembers what it put into an image, so that
 * saving can recognise unchanged points. The project file itself is written by save().
 */
#include "plugin/ProjectWrapper.h"

#include "app/ProjectSaving.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/ImportEntry.h"
#include "io/Thumbnail.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectLock.h"
#include "project_format/ProjectMigration.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/PointsStorageComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <fmt/format.h>

#include <stdexcept>

namespace Quarvex::Vindra {

namespace {

constexpr const char *kCategory = "Vindra.ProjectWrapper";
// The set loadLandmarks() fills. Saving does not look for this name: it reads every point set of
// the image that has points.
constexpr const char *kPointSet = "SweepPointCorr";

// These kinds store landmarks per frame. For other kinds loadLandmarks() adds world points, and
// saveLandmarks() refuses them.
bool isImageKind(const SharedImageSet &image)
{
    return image.kind() == Data::Kind::ImageSet2D || image.kind() == Data::Kind::ImageSet3D;
}

using LandmarkList = std::vector<std::pair<Eigen::Vector3d, int>>;

// The landmarks of the image's point sets in the order they are stored: per point set with at
// least one point, its points (position, frame).
std::vector<LandmarkList> pointSetLandmarks(const SharedImageSet &image)
{
    std::vector<LandmarkList> sets;
    const auto *storage = image.components().get<PointsStorageComponent>();
    if (!storage)
        return sets;
    // The points are read through the component's serialised form, so the parameter names used
    // below must match the ones it writes.
    Properties configuration;
    storage->configuration(&configuration);
    for (const Properties *pointSet : configuration.subPropertiesList("PointSet")) {
        LandmarkList points;
        for (const Properties *point : pointSet->subPropertiesList("Point")) {
            Eigen::Vector3d position;
            // A point without a readable position is dropped, and the rest of its set is still
            // used.
            if (!point->param("Point", position))
                continue;
            const std::string frame = point->param<std::string>("Frame", std::string("0"));
            // The frame is stored as text. "7" gives 7, while a missing value, text that is no
            // number and a negative number such as "-3" all give 0, so no frame in the result is
            // below zero.
            points.emplace_back(position, std::max(0, std::atoi(frame.c_str())));
        }
        // Skipping empty sets matters for the numbering: saveLandmarks() uses the index in the
        // returned list as the landmark type, so the first set that has points becomes type 0, the
        // next one type 1.
        if (points.empty())
            continue;
        QVX_LOG_INFO(kCategory, "Storing {} landmarks from point set {}", points.size(),
                     pointSet->param<std::string>("Name", std::string()));
        sets.push_back(std::move(points));
    }
    return sets;
}

/// Notes where a copy handed to the host was read from, so that the host can read it again (a
/// saved workspace replays the load). Replaces what the loader noted: a server dataset's image
/// comes from the local cache, which is no place to load it from later.
void recordSource(SharedImageSet &image, std::string file, std::string loader,
                  const Properties &options, int imageIndex)
{
    DataSourceComponent::DataSourceInfo info;
    info.filename = std::move(file);
    info.ioAlgorithmName = std::move(loader);
    info.config = options;
    info.imageIndex = imageIndex;
    image.components().getOrCreate<DataSourceComponent>()->setSources({std::move(info)});
}

}  // namespace

ProjectWrapper::ProjectWrapper() = default;

ProjectWrapper::~ProjectWrapper()
{
    // The callback holds a raw pointer to the questions object. It is taken out before the project
    // member is destroyed, so a failure reported during that teardown asks nobody.
    if (m_project)
        m_project->setFailureCallback({});
    if (!m_lockPath.isEmpty())
        QFile::remove(m_lockPath);
}

// Undoes a partly finished load(): releases the lock if this wrapper took it and drops the project
// and its UI settings. lastError() is left alone, so the reason can be set before this is called.
void ProjectWrapper::cleanUp()
{
    if (!m_lockPath.isEmpty()) {
        QFile::remove(m_lockPath);
        m_lockPath.clear();
    }
    m_project.reset();
    m_uiSettings.reset();
}

void ProjectWrapper::fail(std::string message)
{
    QVX_LOG_ERROR(kCategory, "{}", message);
    m_lastError = std::move(message);
}

bool ProjectWrapper::load(const std::string &path)
{
    // Checked before anything is touched, so a refused second load() leaves the open project, its
    // lock and its settings as they were.
    if (m_project) {
        fail("A project is already open, close it first");
        return false;
    }
    const QString folder = QString::fromStdString(path);
    if (!QFileInfo(folder).isDir()) {
        fail(fmt::format("The project directory {} does not exist", path));
        return false;
    }
    if (lockProject) {
        // Taken by exclusive creation: a lock another program holds is never ours to remove.
        switch (ProjectHelpers::createProjectLock(folder)) {
        case ProjectHelpers::LockResult::Created:
            break;
        case ProjectHelpers::LockResult::AlreadyLocked:
            fail("This project is currently locked");
            return false;
        case ProjectHelpers::LockResult::Failed:
            fail("Could not create lockfile");
            return false;
        }
        // Set after a successful creation and not earlier, because cleanUp() and the destructor
        // delete whatever file this names. The two refusals above return with it still empty.
        m_lockPath = ProjectHelpers::projectLockPath(folder);
    }
    // From here on a lock may be held, so every failing exit goes through cleanUp(); otherwise the
    // folder would stay locked until the wrapper is destroyed.
    try {
        Properties root = ProjectHelpers::readRootProperties(folder);
        switch (ProjectHelpers::projectVersion(root)) {
        case ProjectHelpers::ProjectVersionStatus::NoVersion:
            fail(fmt::format("The folder {} does not appear to contain a valid Vindra project. ",
                             path));
            cleanUp();
            return false;
        case ProjectHelpers::ProjectVersionStatus::Newer:
            fail("The project has been saved with a newer version of Quarvex Vindra, and "
                 "cannot be opened. Please upgrade your version of the software in "
                 "order to open this project.");
            cleanUp();
            return false;
        case ProjectHelpers::ProjectVersionStatus::Older:
            QVX_LOG_INFO(kCategory, "The project has been saved with an older version of Quarvex "
                                    "Vindra. Upgrading the project to the newer version.");
            // The upgraded properties replace the ones read first, so the code below handles a
            // single format whichever version was on disk.
            root = ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
            break;
        case ProjectHelpers::ProjectVersionStatus::Current:
            break;
        }
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(std::move(root));
        m_uiSettings = std::make_unique<Properties>(std::move(db.uiSettings));
        // The last step that can throw inside the block: when it does, m_project is still null and
        // a later load() is not refused as already open.
        m_project = ProjectFactory::openLocalProject(folder, std::move(db.project), false);
    } catch (const std::exception &e) {
        QVX_LOG_WARN(kCategory, "{}", e.what());
        m_lastError = e.what();
        cleanUp();
        return false;
    }
    // Questions set before the project was opened could not be installed then; this call catches
    // up, so setFailureQuestions() and load() may come in either order.
    setFailureQuestions(m_questions);
    return true;
}

void ProjectWrapper::setFailureQuestions(SaveFailureQuestions *questions)
{
    m_questions = questions;
    if (!m_project)
        return;
    if (!questions) {
        m_project->setFailureCallback({});
        return;
    }
    // The lambda captures the pointer passed in, not the wrapper. Changing m_questions alone would
    // have no effect on an open project, which is why the callback is installed anew on each call.
    m_project->setFailureCallback(
        [questions](std::string message) { return answerSaveFailure(*questions, message); });
}

bool ProjectWrapper::save()
{
    if (!m_project) {
        fail("A project must be opened before saving");
        return false;
    }
    ProjectHelpers::ProjectDB db;
    db.version = 23;
    m_project->configuration(&db.project);
    // Copied, not moved: the settings read by load() pass through unchanged and are needed again
    // by the next save().
    if (m_uiSettings)
        db.uiSettings = *m_uiSettings;
    if (!ProjectHelpers::writeProjectDB(m_project->settings().path, std::move(db))) {
        fail(fmt::format("Could not write the project file in {}",
                         m_project->settings().path.toStdString()));
        return false;
    }
    return true;
}

DataDescriptor *ProjectWrapper::findData(const std::string &name) const
{
    if (!m_project)
        return nullptr;
    for (const auto &descriptor : m_project->descriptors())
        if (descriptor->name().toStdString() == name)
            return descriptor.get();
    return nullptr;
}

// The list refers to objects that belong to the project's current dataset, unlike loadData(),
// whose list owns its copies. It is empty on failure, and the label map is left out when the
// active layer has none.
DataList ProjectWrapper::loadAsCurrent(DataDescriptor *descriptor)
{
    DataList list;
    if (!descriptor || !m_project)
        return list;
    if (!m_project->loadDataSet(*descriptor, progress))
        return list;
    DataSet *dataSet = m_project->currentDataSet();
    if (!dataSet || !dataSet->image())
        return list;
    SharedImageSet *image = dataSet->image();
    // descriptorOf() depends on this property; without it the image cannot be traced back to its
    // dataset and saveLandmarks() returns false.
    image->properties().setParam("id", descriptor->identifier().toStdString());
    image->properties().setParam("projectDir", m_project->settings().path.toStdString());
    list.add(image);
    if (DataSet::PixelwiseData *layer = dataSet->pixelwise(); layer && layer->labelMap()) {
        layer->labelMap()->setName(descriptor->name().toStdString() + "_labels");
        list.add(layer->labelMap());
    }
    return list;
}

OwningDataList ProjectWrapper::loadData(const DataDescriptor *descriptor, bool withLabelMap,
                                        bool withRelated)
{
    OwningDataList list;
    if (!m_project || !descriptor)
        return list;
    // Prepares the main image and each related image the same way: name, identifying properties,
    // source and landmarks. The landmarks come after the image is loaded because their frames are
    // read for its size.
    const auto loadOne = [&](const DataDescriptor &record) -> std::unique_ptr<SharedImageSet> {
        std::unique_ptr<SharedImageSet> image = record.loadImage(progress);
        if (!image)
            return nullptr;
        image->setName(record.name().toStdString());
        image->properties().setParam("id", record.identifier().toStdString());
        image->properties().setParam("projectDir", m_project->settings().path.toStdString());
        const DataSource &source = record.dataSource();
        const Filesystem::Url url = record.absoluteDataSourcePath();
        recordSource(*image, url.isLocalFile() ? url.toLocalFile() : url.string(), source.loader,
                     source.options, int(source.imageIndex));
        loadLandmarks(*image, record);
        return image;
    };
    // A dataset without a layer, or with a label map that cannot be loaded, adds nothing to the
    // list. Callers therefore cannot assume that each image is followed by a label map.
    const auto addLabelMap = [&](const DataDescriptor &record) {
        const DataDescriptor::PixelwiseData *layer = record.pixelwise();
        if (!layer)
            return;
        auto labels = layer->loadLabelMap(nullptr);
        if (!labels || !labels.value())
            return;
        labels.value()->setName(record.name().toStdString() + "_labels");
        recordSource(*labels.value(), layer->dataPath().toStdString(),
                     DataSource::ownedFileSource().loader, Properties(), 0);
        list.add(std::move(labels.value()));
    };

    std::unique_ptr<SharedImageSet> image = loadOne(*descriptor);
    if (!image)
        return list;
    // Taken before ownership moves into the list. Moving the pointer leaves the image where it is,
    // so `main` stays usable for the related matrices below.
    SharedImageSet *main = image.get();
    list.add(std::move(image));
    if (withLabelMap)
        addLabelMap(*descriptor);
    if (!withRelated)
        return list;
    for (const DataDescriptor::RelatedData &entry : descriptor->relatedData()) {
        const DataDescriptor *related = m_project->findDescriptorFromID(entry.ID);
        // A related entry whose dataset is gone, or whose image does not load, is passed over; the
        // remaining ones are still returned.
        if (!related)
            continue;
        std::unique_ptr<SharedImageSet> relatedImage = loadOne(*related);
        if (!relatedImage)
            continue;
        // Relates the two copies to each other, so it needs both images loaded and takes the main
        // one through `main`.
        DataSet::setRelatedMatrix(entry, related, descriptor, relatedImage.get(), main);
        list.add(std::move(relatedImage));
        if (withLabelMap)
            addLabelMap(*related);
    }
    return list;
}

OwningDataList ProjectWrapper::loadData(const std::string &name, bool withLabelMap,
                                        bool withRelated)
{
    // An unknown name gives a null descriptor, which the other overload turns into an empty list.
    return loadData(findData(name), withLabelMap, withRelated);
}

DataDescriptor *ProjectWrapper::addData(const SharedImageSet &image, const SharedImageSet *labelMap,
                                        const std::vector<bool> &tags, const std::string &comments)
{
    if (!m_project) {
        fail("A project must be opened before adding data");
        return nullptr;
    }
    const std::string fileName = image.properties().param<std::string>("filename", std::string());
    // A link needs a file to point to. With copyData set, an image that exists in memory alone is
    // accepted as well.
    if (fileName.empty() && !copyData) {
        fail("The data does not have any filename associated to it, cannot "
             "add to database as link");
        return nullptr;
    }
    // Tested before the import, so a label map the project cannot hold does not leave a new
    // dataset behind without it.
    if (labelMap && !(m_project->settings().projectType & ProjectType::PixelwiseSegmentation)) {
        fail("This project is not a pixelwise classification one");
        return nullptr;
    }

    DataDescriptor *descriptor = nullptr;
    bool changed = false;
    // An image without a file name has nothing to be recognised by: it is always added.
    if (updateExisting && !fileName.empty()) {
        const Filesystem::Path wanted(fileName);
        for (const auto &existing : m_project->descriptors()) {
            if (Filesystem::Path(existing->originalDataPath().toStdString()) == wanted) {
                descriptor = existing.get();
                break;
            }
        }
    }
    // A match skips the import below. The stored image is then not replaced; the label map,
    // comments and tags are what an update can change.
    const bool updating = descriptor != nullptr;
    if (!descriptor) {
        Import::Entry entry;
        entry.path = QString::fromStdString(fileName);
        entry.name = image.name();
        // The copy lives until the end of this block, which covers the import that is given a raw
        // pointer to it. When linking, that pointer is null and the entry's path is used.
        std::unique_ptr<SharedImageSet> copy = copyData ? image.clone(4) : nullptr;
        const ProjectImportResult result
            = m_project->import(entry, copyData, copy.get(), nullptr, progress);
        if (!result.newIds.empty())
            descriptor = m_project->findDescriptorFromID(QString::fromStdString(result.newIds[0]));
        if (!descriptor) {
            QVX_LOG_ERROR(kCategory, "Could not add data to the project.");
            // The host shows the import's own reasons with it.
            std::string reason = "Could not add data to the project.";
            // With one import error "unreadable", the kept text is "Could not add data to the
            // project. unreadable", while the log line above has the first sentence alone.
            for (const std::string &error : result.errors)
                reason += " " + error;
            m_lastError = reason;
            return nullptr;
        }
        changed = true;
    }
    if (labelMap && m_project->pixelwise()) {
        // The layer belongs to the dataset, so it is looked up after the import has made one. A
        // dataset without a layer keeps its other changes, and the label map is not stored.
        if (DataDescriptor::PixelwiseData *layer = descriptor->pixelwise()) {
            layer->saveLabelMap(*labelMap, true, std::string(), nullptr);
            if (std::unique_ptr<QImage> thumbnail = IO::generateThumbnail(*labelMap, 400))
                thumbnail->save(layer->thumbnailPath(), "png");
            changed = true;
        }
    }
    if (!comments.empty()) {
        descriptor->requestCommentsChange(QString::fromStdString(comments));
        changed = true;
    }
    if (!tags.empty()) {
        // Values are matched to tag types by index, so a partial list is not applied: with three
        // tag types and two values no tag changes. The call still goes on, and a newly imported
        // dataset is returned.
        if (tags.size() == m_project->tagSystem().tagTypes().size()) {
            for (std::size_t i = 0; i < tags.size(); ++i)
                descriptor->requestTagChange(i, TagValue::fromBool(tags[i]));
            changed = true;
        } else {
            QVX_LOG_ERROR(kCategory,
                          "The number of tag values given does not match the project's tags; "
                          "the tags are left unchanged");
        }
    }
    QVX_LOG_INFO(kCategory,
                 updating ? "Data {} successfully updated in project {}"
                          : "Data {} successfully added to project {}",
                 image.name(), m_project->settings().name.toStdString());
    // Null here means that an existing dataset was matched but nothing was given to change.
    // lastError() is not set in that case, unlike for the failures above.
    return changed ? descriptor : nullptr;
}

void ProjectWrapper::loadLandmarks(SharedImageSet &image, const DataDescriptor &descriptor)
{
    auto *storage = image.components().getOrCreate<PointsStorageComponent>();
    // Created before the checks below, so an image from loadData() has the point set even when its
    // dataset has no annotations, and new points can be placed in it.
    PointsOnImage *points = storage->getOrCreate<PointsOnImage>(kPointSet, image);
    const DataDescriptor::GeometricAnnotationData *layer = descriptor.geometricAnnotations();
    const auto *types = m_project ? m_project->geometricAnnotations() : nullptr;
    if (!layer || !types)
        return;
    auto frames
        = IO::loadGeometricAnnotations(layer->dataPath(), uint32_t(image.size()), types->types());
    if (!frames)
        return;
    LandmarkList loaded;
    for (std::size_t frame = 0; frame < frames.value().size(); ++frame) {
        for (const GeometricAnnotation &annotation : frames.value()[frame]) {
            const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry);
            if (!point)
                continue;  // boxes and lines stay in the file (saveLandmarks keeps them)
            if (isImageKind(image))
                points->addImagePoint(*point, int(frame));
            else
                points->addWorldPoint(*point, true);
            // Recorded as position and frame, in the order added, because saveLandmarks() compares
            // this list directly with what pointSetLandmarks() reads back. World points have no
            // frame and are noted with 0.
            loaded.emplace_back(*point, isImageKind(image) ? int(frame) : 0);
        }
    }
    // There is one record per dataset; loading its landmarks again replaces the earlier record.
    for (auto &entry : m_loadedLandmarks)
        if (entry.first == descriptor.identifier()) {
            entry.second = std::move(loaded);
            return;
        }
    m_loadedLandmarks.emplace_back(descriptor.identifier(), std::move(loaded));
}

DataDescriptor *ProjectWrapper::descriptorOf(const SharedImageSet &image) const
{
    const QString id
        = QString::fromStdString(image.properties().param<std::string>("id", std::string()));
    // An image without an "id" is not looked up at all, so images from elsewhere in the host give
    // null.
    return m_project && !id.isEmpty() ? m_project->findDescriptorFromID(id) : nullptr;
}

bool ProjectWrapper::saveLandmarks(SharedImageSet *image)
{
    if (!m_project || !image || !image->components().get<PointsStorageComponent>())
        return false;
    DataDescriptor *descriptor = descriptorOf(*image);
    if (!descriptor)
        return false;
    DataDescriptor::GeometricAnnotationData *layer = descriptor->geometricAnnotations();
    const auto *definition = m_project->geometricAnnotations();
    if (!layer || !definition || !isImageKind(*image))
        return false;

    const std::vector<LandmarkList> sets = pointSetLandmarks(*image);
    // Without points the call returns false before the file is opened, so the landmarks stored
    // there stay.
    if (sets.empty())
        return false;
    // Unchanged landmarks leave the file as it is, byte for byte.
    if (sets.size() == 1) {
        for (const auto &entry : m_loadedLandmarks)
            if (entry.first == descriptor->identifier() && entry.second == sets[0])
                return true;
    }

    // Boxes and lines of the file are kept; the landmarks are replaced.
    const uint32_t frameCount = uint32_t(image->size());
    // Built from nothing, with one list per image frame. When there is no annotation file yet, the
    // point sets alone fill it.
    IO::GeometricAnnotationFrames frames(frameCount);
    if (QFileInfo::exists(layer->dataPath())) {
        auto stored
            = IO::loadGeometricAnnotations(layer->dataPath(), frameCount, definition->types());
        // Stopping here protects the boxes and lines: writing on without having read them would
        // replace the file with landmarks alone.
        if (!stored) {
            QVX_LOG_ERROR(kCategory,
                          "Could not read the landmarks of {}; they are left as they are: {}",
                          descriptor->name().toStdString(), stored.error());
            return false;
        }
        for (std::size_t frame = 0; frame < stored.value().size(); ++frame)
            for (const GeometricAnnotation &annotation : stored.value()[frame])
                if (!std::holds_alternative<Eigen::Vector3d>(annotation.geometry))
                    frames[frame].push_back(annotation);
    }
    for (std::size_t type = 0; type < sets.size(); ++type) {
        for (const auto &[position, frame] : sets[type]) {
            // A point may name a frame the image does not have. With 10 frames, frame 9 is written
            // and frame 10 is left out, which also keeps the index below within `frames`.
            if (frame < 0 || uint32_t(frame) >= frameCount)
                continue;
            GeometricAnnotation landmark;
            landmark.type = type;
            landmark.geometry = position;
            frames[std::size_t(frame)].push_back(landmark);
        }
    }
    // The whole file is written from `frames`; within a frame the kept boxes and lines come first,
    // then the landmarks by type.
    return IO::saveGeometricAnnotations(frames, layer->dataPath());
}

}  // namespace Quarvex::Vindra
