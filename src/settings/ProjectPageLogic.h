#pragma once

#include "settings/SettingsDialogResult.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quarvex {

class Project;

/// The decisions of the project settings page, apart from its widgets: feature levels, the kind
/// tiles, validation and the building of the dialog's result.
namespace ProjectPage {

/// How much of the page is shown; the chooser's items in this order.
enum class FeatureLevel { Normal = 0, Advanced = 1, Expert = 2 };

QString featureLevelText(FeatureLevel level);
/// A project location that names a server ("http://" or "https://", case-sensitive).
bool isServerAddress(const QString &path);
/// Unknown texts read as Normal.
FeatureLevel featureLevelFromText(const QString &text);

/// Expert with several layers of a kind; Normal for a plain single-kind project with every image
/// type, no licence, and no tag unless it classifies; Advanced otherwise.
FeatureLevel initialFeatureLevel(const Project &project);

/// The tiles at Normal, where exactly one kind is chosen: none selects segmentation, several keep
/// the first of segmentation, geometric annotations, classification.
Flags<ProjectType> singleKind(Flags<ProjectType> kinds);

/// The tiles after the user switched `kind` on or off: at Normal switching off is undone and
/// switching on replaces the other kinds; above Normal any combination stands.
Flags<ProjectType> toggleKind(FeatureLevel level, Flags<ProjectType> kinds, ProjectType kind,
                              bool on);

/// Which parts of the page the level shows.
struct Visibility
{
    bool tags = false;
    bool imageTypes = false;
    bool licenses = false;
    bool enabledActions = false;
    bool multipleLayers = false;
};
Visibility visibility(FeatureLevel level, bool classification, bool remote);

/// Entries of the layer kind chooser: "Segmentation" and/or "Geometric Annotations".
QStringList layerKindChoices(Flags<ProjectType> kinds);

/// The licence button's text: "no licenses defined", "1 license defined", "<n> licenses defined".
QString licenseSummary(std::size_t count);

/// The accepted image types in list order, with their flags.
struct ImageType
{
    const char *text;
    ProjectDataType flag;
};
const std::vector<ImageType> &imageTypes();

/// Outcome of the page's validation for one field: marked red or not, and the new tool tip
/// (nothing: leave it as it is).
struct FieldMark
{
    bool error = false;
    std::optional<QString> toolTip;
};

struct AcceptanceInput
{
    QString name;
    QString folder;
    bool remote = false;
    FeatureLevel level = FeatureLevel::Normal;
    bool anyImageTypeChecked = true;
    /// UTF-8 names the project name must not take.
    std::unordered_set<std::string> usedProjectNames;
    /// The open project's folder; empty without a project.
    QString projectFolder;
};

struct Acceptance
{
    bool acceptable = true;
    FieldMark name;
    /// Not evaluated for a server project.
    std::optional<FieldMark> folder;
    FieldMark imageTypes;
};

/// A name is required and must not repeat a used name; a local project needs a folder that is
/// empty of visible entries unless it is the open project's own; above Normal at least one image
/// type must be accepted.
Acceptance checkAcceptance(const AcceptanceInput &input);

/// What the page shows, read once when the result is built.
struct PageValues
{
    FeatureLevel level = FeatureLevel::Normal;
    QString name;
    QString folder;
    bool remote = false;
    /// The open project's address, used as the path of an existing server project.
    QString projectAddress;
    Flags<ProjectType> kinds;
    Flags<ProjectDataType> checkedImageTypes;
    /// Texts of the unchecked items of the enabled-actions list, in list order.
    QStringList uncheckedActions;
};

/// The editors, asked only for what the chosen kinds and level include.
struct EditorSources
{
    std::function<std::vector<TagType>()> tagTypes;
    std::function<std::vector<DatasetLicenseSystem::DatasetLicense>()> licenses;
    std::function<std::vector<std::unique_ptr<Project::PixelwiseLayer>>()> pixelwiseLayers;
    std::function<std::vector<LayerTypeMapping>()> pixelwiseMappings;
    std::function<std::vector<std::unique_ptr<Project::AnnotationLayer>>()> annotationLayers;
    std::function<std::vector<LayerTypeMapping>()> annotationMappings;
};

/// The dialog's result for the page's values. New tags get "-1" on a server and a generated id
/// locally; a server project gets no disabled actions. Exceptions of the sources pass through.
SettingsDialogResult buildResult(const PageValues &page, const EditorSources &editors);

/// A new project's folder from $QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER: "<folder>/<8 random
/// characters>" when it names a folder; empty (with a warning when set) otherwise.
QString defaultProjectFolder();
/// Action names from $QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS (split at ";", empty parts skipped).
QStringList defaultDisabledActions();

}  // namespace ProjectPage
}  // namespace Quarvex
