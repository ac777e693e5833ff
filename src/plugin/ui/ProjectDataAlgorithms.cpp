/*
 * Carries data between the host and a project folder in two one-shot algorithms: one adds a host
 * image with its label map and landmarks, the other loads a named dataset. An add run is a fixed
 * chain in compute(): openProject() creates the wrapper, addData() stores the image and then its
 * landmarks, saveProject() writes the project and closeProject() drops the wrapper. m_wrapper is
 * the state these steps share, so addData() and saveProject() return false while no project is
 * open. A landmark failure travels in m_landmarksFailed and is reported only after the project has
 * been saved.
 */
#include "plugin/ui/ProjectDataAlgorithms.h"

#include "dataset/DataDescriptor.h"
#include "io/GeometricAnnotationFiles.h"
#include "plugin/ProjectWrapper.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Views/GlObjects.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Quarvex {

AddDataToProjectAlgorithm::AddDataToProjectAlgorithm(SharedImageSet *image,
                                                     SharedImageSet *labelMap)
    : m_image(image)
    , m_labelMap(labelMap)
{
    projectPath.setSetting(10);
    projectPath.setAttribute("type", "OpenDirectory");
    for (Parameter<bool> *flag :
         {&copyImageData, &updateIfExisting, &appendLandmarks, &useGlobalAnnotations})
        flag->setSetting(2);
}

AddDataToProjectAlgorithm::~AddDataToProjectAlgorithm() = default;

bool AddDataToProjectAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (data.size() < 1 || data.size() > 3)
        return false;
    // Just two image sets are tested as a pair. With one or three, the first image is taken and no
    // label map is set.
    const std::vector<SharedImageSet *> images = data.getImages();
    if (images.empty())
        return false;
    SharedImageSet *image = images[0];
    SharedImageSet *labelMap = nullptr;
    if (images.size() == 2) {
        SharedImageSet *a = images[0];
        SharedImageSet *b = images[1];
        // aFitsB means that a can be the label map of b. If only that direction holds, image
        // becomes b and labelMap becomes a, whatever order the host listed them in.
        const bool aFitsB = Seg::isCompatibleLabelMap(*b, *a, false) == Seg::LabelValidity::Valid;
        const bool bFitsA = Seg::isCompatibleLabelMap(*a, *b, false) == Seg::LabelValidity::Valid;
        if (aFitsB && bFitsA)
            return false;
        image = aFitsB ? b : a;
        labelMap = aFitsB ? a : b;
    }
    // A null out only asks whether the data fits, and nothing is created.
    if (out)
        *out = new AddDataToProjectAlgorithm(image, labelMap);
    return true;
}

bool AddDataToProjectAlgorithm::openProject(const std::string &path)
{
    // A second open is refused until closeProject() has run. A failed load keeps the wrapper, so
    // that the caller can still read lastError() from it, and the caller must then close it.
    if (m_wrapper)
        return false;
    m_wrapper = std::make_unique<Vindra::ProjectWrapper>();
    return m_wrapper->load(path);
}

bool AddDataToProjectAlgorithm::saveProject()
{
    return m_wrapper && m_wrapper->save();
}

bool AddDataToProjectAlgorithm::closeProject()
{
    if (!m_wrapper)
        return false;
    m_wrapper.reset();
    return true;
}

void AddDataToProjectAlgorithm::compute()
{
    // Error stands from the start, so every early return reports a failure without setting it
    // again. Only the last branch below turns it into Success.
    setStatus(Error);
    setStatusText({});
    if (!m_image) {
        setStatusText("No image is selected.");
        return;
    }
    if (!openProject(projectPath.value())) {
        // The message is read before closeProject(), which destroys the wrapper that holds it.
        setStatusText(m_wrapper ? m_wrapper->lastError() : std::string());
        closeProject();
        return;
    }
    // addData() sets the flag only when it reaches the landmark step, so a value left by an
    // earlier run has to be cleared here.
    m_landmarksFailed = false;
    const bool added = addData(*m_image, m_labelMap, tags.value(), comment.value());
    // The order of the branches matters: nothing is saved when no dataset was added or updated,
    // and the landmark flag is looked at after saveProject() has succeeded. With failed landmarks
    // the image is therefore in the saved project although the status stays Error.
    if (!added)
        setStatusText(m_wrapper->lastError().empty()
                          ? "The dataset is unchanged: there was nothing to add or update."
                          : m_wrapper->lastError());
    else if (!saveProject())
        setStatusText(m_wrapper->lastError());
    else if (m_landmarksFailed)
        setStatusText("The landmarks could not be stored; see the log.");
    else
        setStatus(Success);
    closeProject();
}

bool AddDataToProjectAlgorithm::addData(SharedImageSet &image, SharedImageSet *labelMap,
                                        std::vector<bool> tagValues, const std::string &comments)
{
    if (!m_wrapper)
        return false;
    m_wrapper->copyData = copyImageData.value();
    m_wrapper->updateExisting = updateIfExisting.value();
    DataDescriptor *descriptor = m_wrapper->addData(image, labelMap, tagValues, comments);
    Project *project = m_wrapper->project();
    // Landmarks need a project with a geometric annotation layer and a stored dataset. Their
    // outcome goes into the flag and not into the return value, which speaks for the dataset
    // alone.
    if (project && project->geometricAnnotations() && descriptor)
        m_landmarksFailed = !saveLandmarks(*project, image, *descriptor, appendLandmarks.value());
    return descriptor != nullptr;
}

std::vector<std::vector<GeometricAnnotation>>
AddDataToProjectAlgorithm::hostLandmarks(const SharedImageSet &image,
                                         const std::vector<std::string> &typeNames, bool useGlobal)
{
    // There is one list per image frame, also for frames without landmarks, so the index in the
    // result is the frame number.
    std::vector<std::vector<GeometricAnnotation>> frames(std::size_t(std::max(0, image.size())));
    MainWindowBase *window = MainWindowBase::find();
    if (!window) {
        QVX_LOG_ERROR("", "No main window base. Where are the landmarks supposed to come from?");
        return frames;
    }
    AnnotationModel &model = *window->annotationModel();
    std::vector<AnnotationModel::Entry> entries = model.getAnnotations(&image, true);
    if (useGlobal)
        for (const AnnotationModel::Entry &entry : model.getAnnotations(nullptr, true))
            entries.push_back(entry);
    // The first group is lazy and leaves the spaces and digits at the end to the second: "Apex 12"
    // gives "Apex", while "P2 left" stays whole because its number is not at the end.
    static const QRegularExpression trailingNumber(QStringLiteral("^(.*?)( *\\d+)?$"));
    for (const AnnotationModel::Entry &entry : entries) {
        std::optional<Eigen::Vector3d> point;
        // A point cloud counts as a single landmark at its first point. Other objects and empty
        // clouds leave point unset and are skipped.
        if (const auto *glPoint = dynamic_cast<const GlPoint *>(entry.object))
            point = glPoint->position();
        else if (const auto *cloud = dynamic_cast<const GlPointCloud *>(entry.object);
                 cloud && !cloud->points().empty())
            point = cloud->points().front();
        if (!point)
            continue;
        const QString typeName
            = trailingNumber.match(QString::fromStdString(entry.name)).captured(1);
        std::optional<uint64_t> type;
        // The search ends at the first match, so of two equal type names the lower index is
        // stored.
        for (std::size_t i = 0; i < typeNames.size() && !type; ++i)
            if (QString::fromStdString(typeNames[i]).compare(typeName, Qt::CaseInsensitive) == 0)
                type = i;
        if (!type) {
            QVX_LOG_WARN("",
                         "Could not find a corresponding landmark type for annotation {}, "
                         "skipping.",
                         entry.name);
            continue;
        }
        int frame = model.getAttachedFrame(entry.object);
        // An annotation tied to no frame is clear only in an image with one frame, where it goes
        // to frame 0.
        if (frame < 0) {
            if (image.size() != 1) {
                QVX_LOG_WARN("", "Annotation does not have an attached frame, skipping");
                continue;
            }
            frame = 0;
        }
        // With 5 frames, 0 to 4 are accepted, and an annotation on a later frame is left out.
        if (std::size_t(frame) >= frames.size())
            continue;
        GeometricAnnotation landmark;
        landmark.type = *type;
        landmark.geometry = *point;
        frames[std::size_t(frame)].push_back(landmark);
    }
    return frames;
}

bool AddDataToProjectAlgorithm::saveLandmarks(Project &project, SharedImageSet &image,
                                              DataDescriptor &descriptor, bool append)
{
    const Project::AnnotationLayer *layer = project.geometricAnnotations();
    DataDescriptor::GeometricAnnotationData *record = descriptor.geometricAnnotations();
    // Having no place for landmarks counts as success, otherwise compute() would report a failure.
    if (!layer || !record)
        return true;
    std::vector<std::string> names;
    for (const auto &type : layer->types())
        names.push_back(type.name.toStdString());
    std::vector<std::vector<GeometricAnnotation>> landmarks
        = hostLandmarks(image, names, useGlobalAnnotations.value());
    const QString file = record->dataPath();
    // Without append the stored landmarks are not read: the host's lists alone are written.
    if (!append)
        return IO::saveGeometricAnnotations(landmarks, file);

    if (!QFileInfo::exists(file)) {
        // Nothing stored yet: the host's landmarks start the file, and none leave no file.
        const bool none = std::all_of(landmarks.begin(), landmarks.end(),
                                      [](const auto &frame) { return frame.empty(); });
        return none || IO::saveGeometricAnnotations(landmarks, file);
    }
    auto stored = IO::loadGeometricAnnotations(file, uint32_t(descriptor.imageMetadata().images),
                                               layer->types());
    if (!stored) {
        // An unreadable file keeps what it holds; the run reports the failure.
        QVX_LOG_ERROR("", "Could not read the stored landmarks {}: {}", file.toStdString(),
                      stored.error());
        return false;
    }
    // Frames are merged by index up to the shorter list. With 10 stored and 8 host frames, stored
    // frames 8 and 9 go back unchanged.
    for (std::size_t frame = 0; frame < stored.value().size() && frame < landmarks.size(); ++frame)
        stored.value()[frame].insert(stored.value()[frame].end(), landmarks[frame].begin(),
                                     landmarks[frame].end());
    return IO::saveGeometricAnnotations(stored.value(), file);
}

FindVindraDataAlgorithm::FindVindraDataAlgorithm()
{
    projectPath.setSetting(10);
    projectPath.setAttribute("type", "OpenDirectory");
}

bool FindVindraDataAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    // This algorithm is offered only when nothing is selected, as its input comes from the two
    // parameters.
    if (!data.empty())
        return false;
    if (out)
        *out = new FindVindraDataAlgorithm;
    return true;
}

void FindVindraDataAlgorithm::compute()
{
    // A missing path or name is reported as incomplete input, apart from the Error used for a
    // failed load.
    if (projectPath.value().empty() || dataName.value().empty()) {
        setStatus(IncompleteInput);
        return;
    }
    // Error remains unless the load yields at least one item.
    setStatus(Error);
    Vindra::ProjectWrapper wrapper;
    if (!wrapper.load(projectPath.value()))
        return;
    m_output = wrapper.loadData(dataName.value(), true, false);
    if (!m_output.empty())
        setStatus(Success);
}

}  // namespace Quarvex
