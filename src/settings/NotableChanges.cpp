/*
 * Compares an open project with the outcome of its settings dialog and collects messages in one
 * vector, whose order is the order of the checks. Tags and licences are compared by the project's
 * own systems; path, actions, layers, labels and image types are compared here. The layer check
 * runs once for each of the two layer kinds and appends to the same vector. A result without
 * layers of a kind, as buildResult in the project page logic leaves it for a kind not chosen,
 * reads as the removal of every old layer of that kind.
 */
#include "settings/NotableChanges.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "settings/SettingsDialogResult.h"

#include <QStringList>

namespace Quarvex {
namespace {

// Escapes a name for the rich-text lines, so "A&B" shows as typed. The bold tags stand in the
// message templates, which keeps them out of the escaping.
QString bold(const QString &text)
{
    return text.toHtmlEscaped();
}

// Sorted so that the listing does not depend on the stored order; empty parts are dropped, so
// "b;;a;" gives a and b.
QStringList sortedActions(const QString &text)
{
    QStringList list = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    list.sort(Qt::CaseSensitive);
    return list;
}

// Reports old layers and labels with no counterpart in the result. Layers are matched by id, so a
// renamed or moved layer is not a removal. `mappings` runs parallel to `after`, not to `before`:
// the entry at a layer's new position holds indexes into its old labels, and each index that is
// set names a label that lives on.
template <class Layer>
void listLayerChanges(const QString &kindWord, const std::vector<std::unique_ptr<Layer>> &before,
                      const std::vector<std::unique_ptr<Layer>> &after,
                      const std::vector<LayerTypeMapping> &mappings, std::vector<QString> &out)
{
    // With a single old layer the kind word is enough to identify it, so its name is put into the
    // messages just when there were several.
    const bool several = before.size() > 1;
    for (const auto &layer : before) {
        // The size stands for "not found", as no valid position equals it. Null entries in `after`
        // are skipped.
        std::size_t position = after.size();
        for (std::size_t j = 0; j < after.size(); ++j) {
            if (after[j] && after[j]->id() == layer->id()) {
                position = j;
                break;
            }
        }
        if (position == after.size()) {
            if (before.size() == 1)
                out.push_back(QStringLiteral("The %1 data will be removed").arg(kindWord));
            else
                out.push_back(QStringLiteral("The %1 layer <b>%2</b> will be removed")
                                  .arg(kindWord, bold(layer->name())));
            continue;
        }
        const auto &types = layer->types();
        std::vector<bool> kept(types.size(), false);
        // With old labels A, B, C and the entries 0, nothing, 2, A and C are marked and B is
        // reported. An index past the old labels is ignored; a layer without a mapping has all its
        // labels reported.
        if (position < mappings.size()) {
            for (const auto &index : mappings[position])
                if (index && *index < kept.size())
                    kept[*index] = true;
        }
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (kept[i])
                continue;
            if (several)
                out.push_back(QStringLiteral("The label <b>%1</b> from the %2 layer <b>%3</b> will "
                                             "be removed")
                                  .arg(bold(types[i].name), kindWord, bold(layer->name())));
            else
                out.push_back(QStringLiteral("The %1 label <b>%2</b> will be removed")
                                  .arg(kindWord, bold(types[i].name)));
        }
    }
}

}  // namespace

std::vector<QString> listNotableChanges(const Project &project, const SettingsDialogResult &result)
{
    std::vector<QString> out;
    const Project::Settings &before = project.settings();
    const Project::Settings &after = result.settings;

    // Both paths go into one arg call, which fills the places in a single pass; with chained calls
    // a "%2" inside the first path would be replaced too.
    if (before.path != after.path)
        out.push_back(QStringLiteral("Project files will be moved from <b>%1</b> to <b>%2</b>")
                          .arg(bold(before.path), bold(after.path)));

    const TagSystem::RemovedTagInfo removed
        = project.tagSystem().getRemovedTagInfo(result.tagTypes);
    for (const QString &tag : removed.removedTags)
        out.push_back(QStringLiteral("The tag <b>%1</b> will be removed").arg(bold(tag)));
    for (const auto &[value, tag] : removed.removedEnumValues)
        out.push_back(QStringLiteral("The value <b>%1</b> of tag <b>%2</b> will be removed")
                          .arg(bold(value), bold(tag)));

    const std::size_t licenses
        = project.datasetLicenseSystem().howManyLicensesWouldBeRemovedWithNewLicenses(
            result.datasetLicenses);
    if (licenses > 0)
        out.push_back(
            QStringLiteral("%1 existing dataset license%2 will be removed")
                .arg(QString::number(licenses), licenses == 1 ? QString() : QStringLiteral("s")));

    if (before.disabledActions != after.disabledActions) {
        out.push_back(QStringLiteral("Set of available actions changed:"));
        const QStringList was = sortedActions(before.disabledActions);
        const QStringList now = sortedActions(after.disabledActions);
        QStringList enabled;
        QStringList disabled;
        // The lists name disabled actions, so the sense flips: a name that left the list became
        // enabled. Going from "cut;paste" to "crop;paste" gives "cut;" as newly enabled and
        // "crop;" as newly disabled.
        for (const QString &name : was)
            if (!now.contains(name))
                enabled.append(name.toHtmlEscaped());
        for (const QString &name : now)
            if (!was.contains(name))
                disabled.append(name.toHtmlEscaped());
        if (!enabled.isEmpty()) {
            out.push_back(QStringLiteral("Newly enabled:"));
            out.push_back(enabled.join(QLatin1Char(';')) + QLatin1Char(';'));
        }
        if (!disabled.isEmpty()) {
            out.push_back(QStringLiteral("Newly disabled:"));
            out.push_back(disabled.join(QLatin1Char(';')) + QLatin1Char(';'));
        }
    }

    listLayerChanges(QStringLiteral("pixelwise"), project.pixelwiseLayers(), result.pixelwiseLayers,
                     result.pixelwiseLabelMappings, out);
    listLayerChanges(QStringLiteral("geometricAnnotation"), project.geometricAnnotationLayers(),
                     result.geometricAnnotationLayers, result.geometricAnnotationMappings, out);

    // The texts repeat those of ProjectPage::imageTypes; change both together, or the message
    // names a type differently from the page.
    static const std::pair<ProjectDataType, const char *> kTypes[] = {
        {ProjectDataType::Data2DSingleChannel, "Grayscale 2D Images"},
        {ProjectDataType::Data2DMultiChannel, "Multi-Channel 2D Images"},
        {ProjectDataType::Data3DSingleChannel, "Grayscale 3D Images"},
        {ProjectDataType::Data3DMultiChannel, "Multi-Channel 3D Images"},
    };
    for (const auto &[flag, name] : kTypes) {
        if (!before.dataType.testFlag(flag) || after.dataType.testFlag(flag))
            continue;
        // Starts from the old types and takes out just this one, not from the new types, so that
        // datasets lost to another unchecked type are not counted here as well. An unchecked type
        // that costs no dataset adds no line.
        Flags<ProjectDataType> remaining = before.dataType;
        remaining.setFlag(flag, false);
        std::size_t count = 0;
        for (const auto &descriptor : project.descriptors())
            if (!Project::isDatasetCompatible(remaining, descriptor->imageMetadata()))
                ++count;
        if (count > 0)
            out.push_back(QStringLiteral("The data type <b>%1</b> has been unchecked. <b>%2</b> "
                                         "dataset%3 of this type will be removed from the project.")
                              .arg(QString::fromLatin1(name), QString::number(count),
                                   count == 1 ? QString() : QStringLiteral("s")));
    }
    return out;
}

}  // namespace Quarvex
