#include "project/ProjectPersistence.h"

#include "dataset/DataDescriptor.h"
#include "project/Experiments.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <set>
#include <stdexcept>
#include <string>

namespace Quarvex {

namespace {

const Properties &requireBlock(const Properties &block, const char *key, const char *error)
{
    const Properties *sub = block.subProperties(key);
    if (!sub)
        throw std::runtime_error(error);
    return *sub;
}

/// Every file below the folder, as the directory walk reports it.
void collectFiles(const QString &folder, std::set<QString> &files)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
}

/// The stored index when it names an existing layer.
std::optional<std::size_t> storedIndex(const Properties &block, const char *key,
                                       std::size_t layerCount)
{
    int64_t value = -1;
    if (!block.param(key, value) || value < 0 || uint64_t(value) >= layerCount)
        return std::nullopt;
    return std::size_t(value);
}

template <class Layer> std::vector<std::unique_ptr<Layer>> readLayers(const Properties *list)
{
    std::vector<std::unique_ptr<Layer>> layers;
    if (!list)
        return layers;
    for (const auto &[name, sub] : list->subProperties()) {
        layers.push_back(std::make_unique<Layer>(*sub));
    }
    return layers;
}

template <class Layer>
void writeLayers(Properties &block, const char *listKey, const char *activeKey,
                 const std::vector<std::unique_ptr<Layer>> &layers,
                 std::optional<std::size_t> active)
{
    Properties *list = block.addSubProperties(listKey);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i]->configuration(list->addSubProperties(std::to_string(i)));
    if (active)
        block.setParam(activeKey, uint64_t(*active));
    else
        block.setParam(activeKey, int32_t(-1));
}

}  // namespace

void ProjectPersistence::configuration(const Project &project, Properties &block)
{
    const Project::Settings &settings = project.m_settings;
    block.setParam("name", settings.name.toStdString());
    block.setParam("projectType", settings.projectType.toInt());
    block.setParam("dataType", settings.dataType.toInt());
    block.setParam("groupingHierachy", settings.groupingHierarchy);
    if (!settings.disabledActions.isEmpty())
        block.setParam("disabledActions", settings.disabledActions.toStdString());

    Properties *descriptors = block.addSubProperties("descriptors");
    for (std::size_t i = 0; i < project.m_descriptors.size(); ++i)
        project.m_descriptors[i]->configuration(descriptors->addSubProperties(std::to_string(i)));

    project.m_tagSystem.configuration(block.addSubProperties("tagTypes"));
    if (settings.projectType.testFlag(ProjectType::PixelwiseSegmentation))
        writeLayers(block, "pixelwiseLayers", "activePixelwise", project.m_pixelwiseLayers,
                    project.m_activePixelwise);
    if (settings.projectType.testFlag(ProjectType::GeometricAnnotations))
        writeLayers(block, "geometricAnnotationLayers", "activeGeometricAnnotations",
                    project.m_geometricAnnotationLayers, project.m_activeGeometricAnnotations);
    project.m_experiments->configuration(block.addSubProperties("experiments"));
    project.m_datasetLicenseSystem.configuration(block.addSubProperties("datasetLicenses"));
}

void ProjectPersistence::configure(Project &project, const Properties &block)
{
    Project::Settings &settings = project.m_settings;
    std::string name;
    if (block.param("name", name))
        settings.name = QString::fromStdString(name);
    int32_t projectType = 0;
    if (!block.param("projectType", projectType))
        throw std::runtime_error("Missing project type");
    int32_t dataType = 0;
    if (!block.param("dataType", dataType))
        throw std::runtime_error("Missing data type");
    settings.projectType = Flags<ProjectType>::fromInt(projectType);
    settings.dataType = Flags<ProjectDataType>::fromInt(dataType);
    settings.groupingHierarchy = block.param<std::vector<std::string>>("groupingHierachy", {});
    settings.internalDataStorage = true;
    settings.externalDataStorages.clear();

    const Properties &descriptors = requireBlock(block, "descriptors", "Missing descriptors");
    const Properties &tagTypes = requireBlock(block, "tagTypes", "Missing tags");
    const Properties &experiments = requireBlock(block, "experiments", "Missing experiments");
    const Properties &licenses = requireBlock(block, "datasetLicenses", "Missing licenses");

    std::string disabledActions;
    if (block.param("disabledActions", disabledActions))
        settings.disabledActions = QString::fromStdString(disabledActions);

    if (settings.projectType.testFlag(ProjectType::PixelwiseSegmentation)) {
        project.m_pixelwiseLayers
            = readLayers<Project::PixelwiseLayer>(block.subProperties("pixelwiseLayers"));
        project.m_activePixelwise
            = storedIndex(block, "activePixelwise", project.m_pixelwiseLayers.size());
    }
    if (settings.projectType.testFlag(ProjectType::GeometricAnnotations)) {
        project.m_geometricAnnotationLayers = readLayers<Project::AnnotationLayer>(
            block.subProperties("geometricAnnotationLayers"));
        project.m_activeGeometricAnnotations = storedIndex(
            block, "activeGeometricAnnotations", project.m_geometricAnnotationLayers.size());
    }

    project.m_tagSystem.configure(&tagTypes);

    std::set<QString> existingFiles;
    if (!settings.path.isEmpty()) {
        collectFiles(settings.path + "/labels", existingFiles);
        collectFiles(settings.path + "/geometricAnnotations", existingFiles);
    }
    const auto records = descriptors.subProperties();
    project.m_descriptors.reserve(records.size());
    for (const auto &[key, sub] : records) {
        project.m_descriptors.push_back(DataDescriptor::load(project, *sub, existingFiles));
    }

    project.m_experiments->configure(&experiments);
    project.m_datasetLicenseSystem.configure(&licenses);

    for (const auto &descriptor : project.m_descriptors) {
        const auto related = descriptor->relatedData();
        for (const auto &entry : related) {
            if (project.findDescriptorFromID(entry.ID))
                continue;
            QVX_LOG_WARN("", "Unknown related dataset with ID {}, discarding entry",
                         entry.ID.toStdString());
            descriptor->removeRelatedData(entry.ID);
        }
    }
}

std::unique_ptr<Project>
ProjectPersistence::loadLocalProject(const QString &folder, const Properties &block, bool readOnly)
{
    auto project = std::make_unique<Project>(readOnly, Project::Type::Local);
    project->m_settings.path = QDir(QDir::cleanPath(folder)).absolutePath();
    try {
        configure(*project, block);
        project->ensureDirectoriesExist();
        if (!project->hasMultipleLayers())
            project->activateFirstLayers();
        if (!project->checkIdsUniqueness())
            throw std::runtime_error("Non-unique IDs in project");
    } catch (const std::exception &e) {
        throw std::runtime_error(std::string("Could not restore project: ") + e.what());
    }
    return project;
}

std::unique_ptr<Project> ProjectPersistence::createNewLocalProject(
    Project::Settings settings, std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwise,
    std::vector<std::unique_ptr<Project::AnnotationLayer>> geometric)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    if (settings.path.isEmpty())
        throw std::runtime_error("Invalid project directory");
    const QString folder = QDir::cleanPath(settings.path);
    const QDir dir(folder);
    if (dir.exists()
        && !dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw std::runtime_error("Directory " + folder.toStdString() + " is not empty");
    const bool wantsPixelwise = settings.projectType.testFlag(ProjectType::PixelwiseSegmentation);
    const bool wantsGeometric = settings.projectType.testFlag(ProjectType::GeometricAnnotations);
    if (wantsPixelwise == pixelwise.empty() || wantsGeometric == geometric.empty())
        throw std::runtime_error("Invalid layers configuration");

    settings.path = QDir(folder).absolutePath();
    auto project = std::make_unique<Project>(false, Project::Type::Local);
    project->m_settings = std::move(settings);
    project->m_pixelwiseLayers = std::move(pixelwise);
    project->m_geometricAnnotationLayers = std::move(geometric);
    if (!project->checkIdsUniqueness())
        throw std::runtime_error("Non-unique IDs in project");
    project->activateFirstLayers();
    if (!project->ensureDirectoriesExist())
        throw std::runtime_error("Could not create essential project directories");
    return project;
}

std::unique_ptr<Project> ProjectPersistence::dummyProject(const Properties &block)
{
    auto pixelwise = readLayers<Project::PixelwiseLayer>(block.subProperties("pixelwiseLayers"));
    auto geometric
        = readLayers<Project::AnnotationLayer>(block.subProperties("geometricAnnotationLayers"));
    Flags<ProjectType> flags;
    if (!pixelwise.empty())
        flags.setFlag(ProjectType::PixelwiseSegmentation);
    if (!geometric.empty())
        flags.setFlag(ProjectType::GeometricAnnotations);
    auto project = Project::dummyProject(flags, std::move(pixelwise), std::move(geometric));
    if (const Properties *tags = block.subProperties("tagTypes"))
        project->m_tagSystem.configure(tags);
    return project;
}

}  // namespace Quarvex
