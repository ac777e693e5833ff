/*
 * Decides which level the project page opens at, what that level shows, whether the entered values
 * are acceptable and what result they make. The tiles and visible parts follow from the level,
 * checkAcceptance judges the values, and buildResult turns them into the dialog's result. The
 * functions share no changing state but depend on the same level rules: image types, licences and
 * tags that visibility hides are filled by buildResult with fixed or empty values, so a change to
 * one of these functions usually needs a look at the others.
 */
#include "settings/ProjectPageLogic.h"

#include "common/Utils.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>

#include <QDir>
#include <QFileInfo>

#include <fmt/format.h>

namespace Quarvex::ProjectPage {
namespace {

// The order matters: singleKind keeps the first match, so moving an entry changes which kind
// survives at Normal.
constexpr ProjectType kKindOrder[]
    = {ProjectType::PixelwiseSegmentation, ProjectType::GeometricAnnotations,
       ProjectType::ImagewiseClassification};

bool hasKind(Flags<ProjectType> kinds, ProjectType kind)
{
    return kinds.testFlag(kind);
}

/// The folder holds a visible entry (files, folders, drives; not "." and "..", not hidden ones).
bool holdsVisibleEntries(const QString &folder)
{
    // QDir::Hidden is not in the filter, so on Unix a folder holding just ".git" counts as empty.
    // A folder that does not exist gives an empty list too.
    return !QDir(folder)
                .entryList(QDir::AllEntries | QDir::Drives | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty();
}

}  // namespace

bool isServerAddress(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

QString featureLevelText(FeatureLevel level)
{
    switch (level) {
    case FeatureLevel::Advanced:
        return QStringLiteral("Advanced");
    case FeatureLevel::Expert:
        return QStringLiteral("Expert");
    case FeatureLevel::Normal:
        break;
    }
    // Reached for Normal and for any value outside the enum.
    return QStringLiteral("Normal");
}

FeatureLevel featureLevelFromText(const QString &text)
{
    if (text == QLatin1String("Advanced"))
        return FeatureLevel::Advanced;
    if (text == QLatin1String("Expert"))
        return FeatureLevel::Expert;
    return FeatureLevel::Normal;
}

FeatureLevel initialFeatureLevel(const Project &project)
{
    // Comes first because Expert is the one level at which visibility shows multiple layers.
    if (project.hasMultipleLayers())
        return FeatureLevel::Expert;
    const Flags<ProjectType> kinds = project.settings().projectType;
    int count = 0;
    for (ProjectType kind : kKindOrder)
        count += hasKind(kinds, kind) ? 1 : 0;
    // Normal is chosen just where buildResult at Normal would not drop data: there it stores 15 as
    // the image types, no licences, and tags for classification alone. A segmentation project with
    // tags therefore opens at Advanced; at Normal its hidden tags would be missing from the
    // result.
    const bool plain = !project.datasetLicenseSystem().hasLicenses() && count == 1
                       && (project.settings().dataType.toInt() & 15) == 15
                       && (project.tagSystem().tagTypes().empty()
                           || hasKind(kinds, ProjectType::ImagewiseClassification));
    return plain ? FeatureLevel::Normal : FeatureLevel::Advanced;
}

Flags<ProjectType> singleKind(Flags<ProjectType> kinds)
{
    for (ProjectType kind : kKindOrder)
        if (hasKind(kinds, kind))
            return Flags<ProjectType>(kind);
    return Flags<ProjectType>(ProjectType::PixelwiseSegmentation);
}

Flags<ProjectType> toggleKind(FeatureLevel level, Flags<ProjectType> kinds, ProjectType kind,
                              bool on)
{
    if (level != FeatureLevel::Normal)
        return kinds.setFlag(kind, on);
    // Neither `kinds` nor `on` is read at Normal: switching segmentation off returns segmentation,
    // so a kind is always chosen.
    return Flags<ProjectType>(kind);
}

Visibility visibility(FeatureLevel level, bool classification, bool remote)
{
    Visibility shown;
    const bool normal = level == FeatureLevel::Normal;
    // The same condition decides in buildResult whether tags are read; keep the two alike, or tags
    // could be edited and then not stored.
    shown.tags = classification || !normal;
    shown.imageTypes = !normal;
    shown.licenses = !normal;
    // Server projects are left out because buildResult stores no disabled actions for them.
    shown.enabledActions = level == FeatureLevel::Expert && !remote;
    shown.multipleLayers = level == FeatureLevel::Expert;
    return shown;
}

QStringList layerKindChoices(Flags<ProjectType> kinds)
{
    // Classification adds no entry, so a project of that kind alone gets an empty list.
    QStringList choices;
    if (hasKind(kinds, ProjectType::PixelwiseSegmentation))
        choices << QStringLiteral("Segmentation");
    if (hasKind(kinds, ProjectType::GeometricAnnotations))
        choices << QStringLiteral("Geometric Annotations");
    return choices;
}

QString licenseSummary(std::size_t count)
{
    if (count == 0)
        return QStringLiteral("no licenses defined");
    if (count == 1)
        return QStringLiteral("1 license defined");
    return QStringLiteral("%1 licenses defined").arg(count);
}

const std::vector<ImageType> &imageTypes()
{
    static const std::vector<ImageType> kTypes{
        {"Grayscale 2D Images", ProjectDataType::Data2DSingleChannel},
        {"Multi-Channel 2D Images", ProjectDataType::Data2DMultiChannel},
        {"Grayscale 3D Images", ProjectDataType::Data3DSingleChannel},
        {"Multi-Channel 3D Images", ProjectDataType::Data3DMultiChannel},
    };
    return kTypes;
}

// Checks every field even after one has failed, so that the page can mark all wrong fields at
// once.
Acceptance checkAcceptance(const AcceptanceInput &input)
{
    Acceptance verdict;
    // An empty name is marked without a tool tip, which leaves the old one in place; an accepted
    // name stores an empty text, which clears it.
    if (input.name.isEmpty()) {
        verdict.name.error = true;
        verdict.acceptable = false;
    } else if (input.usedProjectNames.count(input.name.toStdString()) > 0) {
        verdict.name.error = true;
        verdict.name.toolTip = QStringLiteral("This project name is already used");
        verdict.acceptable = false;
    } else {
        verdict.name.toolTip = QString();
    }

    if (!input.remote) {
        FieldMark folder;
        if (input.folder.isEmpty()) {
            folder.error = true;
            verdict.acceptable = false;
        } else if (!isServerAddress(input.folder)) {
            const QFileInfo info(input.folder);
            // Canonical paths resolve links and "..", so another spelling of the project's own
            // folder still matches. Two missing paths would both be empty and compare equal, but
            // the isDir test below already fails for them.
            const bool ownFolder
                = !input.projectFolder.isEmpty()
                  && info.canonicalFilePath() == QFileInfo(input.projectFolder).canonicalFilePath();
            folder.toolTip = QString();
            if (info.isDir() && !ownFolder && holdsVisibleEntries(input.folder)) {
                folder.error = true;
                folder.toolTip = QStringLiteral("Directory must be empty");
                verdict.acceptable = false;
            }
        }
        verdict.folder = folder;
    }

    // Normal hides the image types and buildResult ignores the checked ones there, so having none
    // checked is no error at that level.
    if (input.level != FeatureLevel::Normal && !input.anyImageTypeChecked) {
        verdict.imageTypes.error = true;
        verdict.acceptable = false;
    }
    return verdict;
}

SettingsDialogResult buildResult(const PageValues &page, const EditorSources &editors)
{
    SettingsDialogResult result;
    const bool normal = page.level == FeatureLevel::Normal;
    result.settings.name = page.name;
    result.settings.path = page.remote ? page.projectAddress : page.folder;
    result.settings.projectType = page.kinds;
    result.settings.dataType
        = normal ? Flags<ProjectDataType>::fromInt(15) : page.checkedImageTypes;
    // Each source is tested before it is called, as calling an empty std::function throws
    // std::bad_function_call.
    if (!normal && editors.licenses)
        result.datasetLicenses = editors.licenses();
    if (page.kinds.testFlag(ProjectType::PixelwiseSegmentation)) {
        if (editors.pixelwiseLayers)
            result.pixelwiseLayers = editors.pixelwiseLayers();
        if (editors.pixelwiseMappings)
            result.pixelwiseLabelMappings = editors.pixelwiseMappings();
    }
    if (page.kinds.testFlag(ProjectType::GeometricAnnotations)) {
        if (editors.annotationLayers)
            result.geometricAnnotationLayers = editors.annotationLayers();
        if (editors.annotationMappings)
            result.geometricAnnotationMappings = editors.annotationMappings();
    }
    if ((!normal || page.kinds.testFlag(ProjectType::ImagewiseClassification))
        && editors.tagTypes) {
        result.tagTypes = editors.tagTypes();
        // Tags that already have an id keep it. On a server all new tags share "-1", so the id
        // does not tell them apart.
        for (TagType &tag : result.tagTypes)
            if (tag.id.isEmpty())
                tag.id = page.remote ? QStringLiteral("-1") : Utils::generateUniqueID();
    }
    // Uses the ";" at which listNotableChanges splits the text again; a name containing one would
    // come apart there.
    if (!page.remote)
        result.settings.disabledActions = page.uncheckedActions.join(QLatin1Char(';'));
    return result;
}

QString defaultProjectFolder()
{
    const QString value = QString::fromStdString(
        Platform::getEnvironmentVariable("QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER"));
    if (value.isEmpty())
        return {};
    // An empty value has already returned without a warning; this one is for a value that names no
    // existing folder.
    if (!QFileInfo(value).isDir()) {
        QVX_LOG_WARN("", "QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER is set to an invalid value");
        return {};
    }
    // Just builds the path and creates nothing; each call draws new characters.
    return QStringLiteral("%1/%2").arg(value, Utils::randomString(8));
}

QStringList defaultDisabledActions()
{
    // Skipping empty parts makes an empty value an empty list instead of a list with one empty
    // name.
    return QString::fromStdString(
               Platform::getEnvironmentVariable("QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS"))
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

}  // namespace Quarvex::ProjectPage
