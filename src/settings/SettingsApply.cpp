#include "settings/SettingsApply.h"

#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Core/Log.h>

#include <stdexcept>

namespace Quarvex {

std::unique_ptr<Project> buildLocalProjectFromResult(SettingsDialogResult &result)
{
    std::unique_ptr<Project> project
        = Project::createNewLocalProject(result.settings, std::move(result.pixelwiseLayers),
                                         std::move(result.geometricAnnotationLayers));
    result.pixelwiseLayers.clear();
    result.geometricAnnotationLayers.clear();
    if (!project)
        throw std::runtime_error("Unknown error");
    if (!project->datasetLicenseSystem().defineNewLicenses(result.datasetLicenses))
        throw std::runtime_error("Invalid dataset licenses");
    if (!project->tagSystem().defineNewTags(result.tagTypes))
        throw std::runtime_error("Invalid tag definitions");
    return project;
}

std::unique_ptr<Project> createLocalProjectFromResult(SettingsDialogResult &result)
{
    std::unique_ptr<Project> project = buildLocalProjectFromResult(result);
    if (!writeProjectFile(*project))
        throw std::runtime_error("Could not write the project file");
    return project;
}

LayerChangeResult applyResultToLocalProject(Project &project, SettingsDialogResult &result)
{
    Project::SettingsUpdate update;
    update.name = result.settings.name;
    update.path = result.settings.path;
    update.disabledActions = result.settings.disabledActions;
    update.dataType = result.settings.dataType;
    project.applySettingsChange(update);
    project.tagSystem().defineNewTags(result.tagTypes);
    project.datasetLicenseSystem().defineNewLicenses(result.datasetLicenses);
    LayerChangeResult layers = project.applyNewLayers(
        result.settings.projectType, std::move(result.pixelwiseLayers),
        result.pixelwiseLabelMappings, std::move(result.geometricAnnotationLayers),
        result.geometricAnnotationMappings, nullptr);
    result.pixelwiseLayers.clear();
    result.geometricAnnotationLayers.clear();
    if (!layers)
        QVX_LOG_ERROR("", "Failed to define new project layers");
    return layers;
}

bool writeProjectFile(const Project &project)
{
    ProjectHelpers::ProjectDB db;
    project.configuration(&db.project);
    return ProjectHelpers::writeProjectDB(project.settings().path, std::move(db));
}

}  // namespace Quarvex
