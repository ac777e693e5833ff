/*
 * Turns what the settings dialog returned into a new local project or applies it to an existing
 * one, and writes the project file. Both ways move the layer definitions out of the result, so a
 * SettingsDialogResult can supply its layers only once. Creating reports failure by exceptions;
 * applying goes on and returns a SettingsApplied, from which settingsProblems makes texts for the
 * user.
 */
#include "settings/SettingsApply.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Core/Log.h>

#include <QDir>

#include <stdexcept>

namespace Quarvex {

std::unique_ptr<Project> buildLocalProjectFromResult(SettingsDialogResult &result)
{
    std::unique_ptr<Project> project
        = Project::createNewLocalProject(result.settings, std::move(result.pixelwiseLayers),
                                         std::move(result.geometricAnnotationLayers));
    // Leaves the result's lists empty whatever the call above did with them, also when one of the
    // checks below throws.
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
    // Reached only when the licenses and tags were accepted, so a refused definition does not get
    // as far as the file.
    if (!writeProjectFile(*project))
        throw std::runtime_error("Could not write the project file");
    return project;
}

SettingsApplied applyResultToLocalProject(Project &project, SettingsDialogResult &result,
                                          Progress *progress)
{
    Project::SettingsUpdate update;
    update.name = result.settings.name;
    update.path = result.settings.path;
    update.disabledActions = result.settings.disabledActions;
    update.dataType = result.settings.dataType;
    project.applySettingsChange(update);
    SettingsApplied applied;
    // Whether the move worked is read from the path the project has after the update; cleaning
    // both paths keeps "/data/p/" and "/data/p" from counting as different.
    applied.folderNotMoved
        = QDir::cleanPath(project.settings().path) != QDir::cleanPath(result.settings.path);
    project.tagSystem().defineNewTags(result.tagTypes);
    project.datasetLicenseSystem().defineNewLicenses(result.datasetLicenses);
    applied.layers = project.applyNewLayers(
        result.settings.projectType, std::move(result.pixelwiseLayers),
        result.pixelwiseLabelMappings, std::move(result.geometricAnnotationLayers),
        result.geometricAnnotationMappings, progress);
    result.pixelwiseLayers.clear();
    result.geometricAnnotationLayers.clear();
    if (!applied.layers)
        QVX_LOG_ERROR("", "Failed to define new project layers");
    return applied;
}

std::vector<SettingsProblem> settingsProblems(const SettingsApplied &applied)
{
    std::vector<SettingsProblem> problems;
    if (applied.folderNotMoved)
        problems.push_back({QStringLiteral("Project Settings"),
                            QStringLiteral("The project folder could not be moved.")});
    // Independent of the folder problem, so both can be reported for one change.
    if (!applied.layers.unmigrated.empty()) {
        QString text = QStringLiteral(
            "The stored annotations of these datasets could not be changed to the new layers. "
            "They keep their old label values, which may now stand for other labels:");
        for (const DataDescriptor *descriptor : applied.layers.unmigrated)
            text += QStringLiteral("\n - ") + descriptor->name();
        problems.push_back({QStringLiteral("Project Settings"), text});
    }
    return problems;
}

bool writeProjectFile(const Project &project)
{
    // Takes both the content and the target folder from the project as it is now, so it has to run
    // after the changes that are to be saved.
    ProjectHelpers::ProjectDB db;
    project.configuration(&db.project);
    return ProjectHelpers::writeProjectDB(project.settings().path, std::move(db));
}

}  // namespace Quarvex
