#pragma once

#include "project/ProjectLayerChange.h"

#include <QString>

#include <memory>
#include <vector>

namespace Quarvex {

class Progress;

class Project;
struct SettingsDialogResult;

/// Builds the local project an accepted result describes, with its licences and tags, without
/// writing anything. Moves the layer lists out of the result. Throws std::runtime_error
/// ("Unknown error" when no project came back, or the reason).
std::unique_ptr<Project> buildLocalProjectFromResult(SettingsDialogResult &result);

/// Creates the local project an accepted result describes in the result's folder, with its
/// licences and tags, and writes its project file. Moves the layer lists out of the result.
/// Throws std::runtime_error ("Unknown error" when no project came back, or the reason).
std::unique_ptr<Project> createLocalProjectFromResult(SettingsDialogResult &result);

/// What applying an accepted result to an open project did.
struct SettingsApplied
{
    LayerChangeResult layers;
    /// Another folder was asked for and the project is still in its old one.
    bool folderNotMoved = false;

    /// Whether the layers were taken.
    explicit operator bool() const { return layers.applied; }
};

/// A message box the user must see after a settings change.
struct SettingsProblem
{
    QString title;
    QString text;
};

/// Applies an accepted result to an open local project in the order the settings command uses:
/// settings (rename, narrowed data types, folder move), tags, licences, then the layers with the
/// migration of stored label maps and annotation files. Moves the layer lists out of the result.
/// Logs "Failed to define new project layers" when the layers were refused.
SettingsApplied applyResultToLocalProject(Project &project, SettingsDialogResult &result,
                                          Progress *progress = nullptr);

/// The boxes that tell what a settings change could not do: a folder that was not moved, and
/// one box naming the datasets whose stored annotations keep their old label values.
std::vector<SettingsProblem> settingsProblems(const SettingsApplied &applied);

/// Writes the project's file ("project.xml", current version) into its folder; false on failure.
bool writeProjectFile(const Project &project);

}  // namespace Quarvex
