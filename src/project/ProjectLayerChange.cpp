/*
 * Replaces the layers of a local project and rewrites the datasets' files to match. Old and new
 * layers are paired by identifier: a paired layer has its files renumbered to the new label types,
 * an old one without a partner loses its folders, and a new one gets fresh folders. Pixelwise
 * layers are handled first, then annotation layers, each in the order files, layer list, dataset
 * records, because the file step still needs the old layers. The open dataset is set aside before
 * all this and put back at the end. Datasets whose files fail are collected and reported, and the
 * change goes on without them.
 */
#include "project/ProjectLayerChange.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSet.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/QvfStorage.h"
#include "io/Thumbnail.h"
#include "project/Experiments.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"
#include "project/ProjectParts.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <array>
#include <set>

namespace Quarvex {

namespace {

template <class Layer>
bool layersEqual(const std::vector<std::unique_ptr<Layer>> &a,
                 const std::vector<std::unique_ptr<Layer>> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto &x, const auto &y) { return *x == *y; });
}

template <class Layer>
std::optional<std::size_t> indexOfId(const std::vector<std::unique_ptr<Layer>> &layers,
                                     const QString &id)
{
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->id() == id)
            return i;
    return std::nullopt;
}

void reportUnmigrated(DataDescriptor &descriptor, const QString &file, const char *what,
                      std::vector<DataDescriptor *> *failed)
{
    QVX_LOG_ERROR("", "Could not migrate the {} of dataset {} ({}): {}", what,
                  descriptor.name().toStdString(), descriptor.identifier().toStdString(),
                  file.toStdString());
    if (failed && std::find(failed->begin(), failed->end(), &descriptor) == failed->end())
        failed->push_back(&descriptor);
}

/// Records of the new layers for every dataset: continued layers keep has-data and the file
/// timestamp (raised by one unless the dataset's file could not be migrated), new ones start
/// empty.
template <class Record, class Layer, class GetRecords>
void rebuildRecords(Project &project, const std::vector<std::unique_ptr<Layer>> &newLayers,
                    const std::vector<std::optional<std::size_t>> &oldIndexOf,
                    const std::set<std::pair<const DataDescriptor *, std::size_t>> &unmigrated,
                    GetRecords records)
{
    for (const auto &descriptor : project.descriptors()) {
        const auto &old = records(*descriptor);
        std::vector<std::unique_ptr<Record>> rebuilt;
        for (std::size_t i = 0; i < newLayers.size(); ++i) {
            // Each record is bound to the layer object itself, so the layers passed in must
            // already be the ones the project owns from now on.
            auto record = std::make_unique<Record>(*descriptor, newLayers[i].get());
            if (const auto k = oldIndexOf[i]; k && *k < old.size()) {
                record->setHasData(old[*k]->hasData());
                const bool failed = unmigrated.count({descriptor.get(), *k}) > 0;
                // migrateData may already have raised the old value: a rewritten file goes from 4
                // to 5 there and to 6 here, a file that needed no rewriting goes from 4 to 5, and
                // a failed one stays at 4.
                record->fileTimestamp() = old[*k]->fileTimestamp() + (failed ? 0 : 1);
            }
            rebuilt.push_back(std::move(record));
        }
        // Comes last because old refers to the records replaced here.
        DataDescriptor::WriteBack(*descriptor).replaceLayerRecords(std::move(rebuilt));
    }
}

}  // namespace

// Rewrites the label maps of one old pixelwise layer with the values of the new one.
// correspondence[j] is the index of the old type that new type j continues, or empty for a type
// without a predecessor. It must run while the project still holds the old layers. The result is
// false when no value changes; files that fail are reported through failed, not through the
// result.
bool ProjectLayerChange::migrateData(Project &project, std::size_t oldIndex,
                                     const PixelwiseLayer &layer,
                                     const TypeCorrespondence &correspondence,
                                     std::vector<DataDescriptor *> *failed)
{
    const PixelwiseLayer &old = *project.pixelwiseLayers()[oldIndex];
    // Indexed by old label value and zero by default, so labels without a successor become 0. With
    // old values 1 and 2, and a single new type of value 1 that continues the second, table[2] is
    // 1 and table[1] is 0: pixels of 2 become 1 and those of 1 are cleared.
    std::array<uint8_t, 256> table{};
    for (std::size_t j = 0; j < layer.types().size() && j < correspondence.size(); ++j)
        if (const auto m = correspondence[j]; m && *m < old.types().size())
            table[old.types()[*m].value] = layer.types()[j].value;

    // Only values matter here: a new name or colour, or an added label, leaves the files alone,
    // while deleting a label with a non-zero value does not.
    const bool identity
        = std::all_of(old.types().begin(), old.types().end(),
                      [&table](const auto &label) { return table[label.value] == label.value; });
    if (identity)
        return false;

    std::vector<uint16_t> from;
    std::vector<uint16_t> to;
    for (const auto &label : old.types()) {
        from.push_back(label.value);
        to.push_back(table[label.value]);
    }

    for (const auto &descriptor : project.descriptors()) {
        if (oldIndex >= descriptor->pixelwiseRecords().size())
            continue;
        DataDescriptor::PixelwiseData &record = *descriptor->pixelwiseRecords()[oldIndex];
        if (!record.hasData())
            continue;
        auto loaded = record.loadLabelMap(nullptr);
        if (!loaded || !*loaded) {
            reportUnmigrated(*descriptor, record.dataPath(), "label map", failed);
            continue;
        }
        SharedImageSet &labelMap = **loaded;
        ReplaceValuesAlgorithm replace(&labelMap);
        replace.setReplaceValues(from, to);
        replace.compute();
        // The save is attempted only after a successful replacement, so a failed computation
        // leaves the file as it was.
        if (replace.status() != Algorithm::Success
            || !IO::saveSharedImageSetToQvf(labelMap, record.dataPath(), true, nullptr)) {
            reportUnmigrated(*descriptor, record.dataPath(), "label map", failed);
            continue;
        }
        ++record.fileTimestamp();
        labelMap.setModality(Data::Modality::Label);
        if (const auto thumbnail = IO::generateThumbnail(labelMap, kLabelThumbnailSize))
            thumbnail->save(record.thumbnailPath());
        // Galleries keep label thumbnails in memory: they drop the one drawn from the old
        // values, which would show the pixels of a deleted label, or of the label that later
        // takes over its value.
        descriptor->project().announcements().labelMapChanged(descriptor.get(), record.projectId());
    }
    return true;
}

// Annotations store the index of their type rather than a label value, so this version inverts the
// correspondence and renumbers indices. Unlike the pixelwise one, it returns true when there is
// nothing to do; applyNewLayers goes by failed alone.
bool ProjectLayerChange::migrateData(Project &project, std::size_t oldIndex,
                                     const AnnotationLayer &layer,
                                     const TypeCorrespondence &correspondence,
                                     std::vector<DataDescriptor *> *failed)
{
    const AnnotationLayer &old = *project.geometricAnnotationLayers()[oldIndex];
    // With old types A, B, C and new types C, A the correspondence is {2, 0} and reverse becomes
    // {1, empty, 0}: annotations of type 2 get type 0, those of type 0 get type 1, and those of B
    // are dropped.
    std::vector<std::optional<std::size_t>> reverse(old.types().size());
    for (std::size_t j = 0; j < layer.types().size() && j < correspondence.size(); ++j)
        if (const auto m = correspondence[j]; m && *m < reverse.size())
            reverse[*m] = j;

    // Types appended behind the old ones leave every old index in place, so no file is touched
    // then.
    bool identity = true;
    for (std::size_t k = 0; k < reverse.size(); ++k)
        identity = identity && reverse[k] == k;
    if (old.types().empty() || identity)
        return true;

    for (const auto &descriptor : project.descriptors()) {
        if (oldIndex >= descriptor->geometricAnnotationRecords().size())
            continue;
        DataDescriptor::GeometricAnnotationData &record
            = *descriptor->geometricAnnotationRecords()[oldIndex];
        if (!record.hasData())
            continue;
        const QString path = record.dataPath();
        // A negative image count is raised to 0 first; cast directly, -1 would become 4294967295
        // frames.
        auto frames = IO::loadGeometricAnnotations(
            path, uint32_t(std::max(0, descriptor->imageMetadata().images)), old.types());
        if (!frames) {
            reportUnmigrated(*descriptor, path, "annotations", failed);
            continue;
        }
        // Sized to all frames up front, so that a frame whose annotations are all dropped keeps
        // its place as an empty one.
        std::vector<std::vector<GeometricAnnotation>> renumbered(frames->size());
        for (std::size_t f = 0; f < frames->size(); ++f)
            for (const GeometricAnnotation &annotation : (*frames)[f])
                if (annotation.type < reverse.size() && reverse[annotation.type]) {
                    GeometricAnnotation copy = annotation;
                    copy.type = *reverse[annotation.type];
                    renumbered[f].push_back(copy);
                }
        if (!IO::saveGeometricAnnotations(renumbered, path)) {
            reportUnmigrated(*descriptor, path, "annotations", failed);
            continue;
        }
        ++record.fileTimestamp();
    }
    return true;
}

LayerChangeResult
ProjectLayerChange::applyNewLayers(Project &project, const ProjectParts &parts,
                                   Flags<ProjectType> flags,
                                   std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise,
                                   const std::vector<TypeCorrespondence> &pixelwiseCorrespondence,
                                   std::vector<std::unique_ptr<AnnotationLayer>> annotations,
                                   const std::vector<TypeCorrespondence> &annotationCorrespondence)
{
    LayerChangeResult result;
    // Nothing has been touched yet, so a refused call changes nothing. Each flag must match its
    // list: set with at least one layer, or unset with none. Correspondences are paired with the
    // new layers by index, hence the equal sizes.
    if (project.type() != Project::Type::Local || pixelwiseCorrespondence.size() != pixelwise.size()
        || annotationCorrespondence.size() != annotations.size()
        || flags.testFlag(ProjectType::PixelwiseSegmentation) == pixelwise.empty()
        || flags.testFlag(ProjectType::GeometricAnnotations) == annotations.empty())
        return result;
    result.applied = true;

    if (flags == parts.settings.projectType && layersEqual(pixelwise, parts.pixelwise.layers())
        && layersEqual(annotations, parts.annotations.layers())) {
        QVX_LOG_INFO("", "Layers are the same, exiting");
        return result;
    }

    parts.settings.projectType = flags;
    // Remembered by id, because the layer objects are replaced and their order may change.
    const QString activePixelwiseId = project.pixelwise() ? project.pixelwise()->id() : QString();
    const QString activeAnnotationId
        = project.geometricAnnotations() ? project.geometricAnnotations()->id() : QString();

    // The open dataset's layer data belongs to the old layers, so it is dropped before they go and
    // built anew at the end. The pointer may be null, and both places check for that.
    std::unique_ptr<DataSet> setAside = parts.currentDataSet.setAside();
    if (setAside)
        setAside->dropLayerData(nullptr);
    project.setActivePixelwise(std::nullopt);
    project.setActiveGeometricAnnotations(std::nullopt);
    parts.announce.beforeLayersChange();

    const QString folder = project.settings().path;
    // (dataset, old layer index) whose file could not be migrated.
    std::set<std::pair<const DataDescriptor *, std::size_t>> unmigrated;
    // Brings the files of one kind of layer in line and returns, for each new layer, the index of
    // the old layer it continues. The project must still hold the old layers, since migrateData
    // looks them up by that index.
    const auto migrateLayers
        = [&](auto &oldLayers, auto &newLayers, const auto &correspondences, bool thumbnails) {
              std::vector<std::optional<std::size_t>> oldIndexOf(newLayers.size());
              std::vector<bool> continued(oldLayers.size(), false);
              for (std::size_t i = 0; i < newLayers.size(); ++i) {
                  const QString id = newLayers[i]->id();
                  const auto k = indexOfId(oldLayers, id);
                  if (!k) {
                      QVX_LOG_INFO("", "Layer {} is created", id.toStdString());
                      const QString dir = newLayers[i]->directoryName();
                      if (thumbnails)
                          QDir().mkpath(folder + "/thumbnails/" + dir);
                      QDir().mkpath(folder + "/" + dir);
                      continue;
                  }
                  QVX_LOG_INFO("", "Layer {} is migrated", id.toStdString());
                  continued[*k] = true;
                  oldIndexOf[i] = k;
                  std::vector<DataDescriptor *> failed;
                  migrateData(project, *k, *newLayers[i], correspondences[i], &failed);
                  for (DataDescriptor *descriptor : failed) {
                      unmigrated.insert({descriptor, *k});
                      if (std::find(result.unmigrated.begin(), result.unmigrated.end(), descriptor)
                          == result.unmigrated.end())
                          result.unmigrated.push_back(descriptor);
                  }
              }
              for (std::size_t k = 0; k < oldLayers.size(); ++k) {
                  if (continued[k])
                      continue;
                  QVX_LOG_INFO("", "Layer {} is removed", oldLayers[k]->id().toStdString());
                  const QString dir = oldLayers[k]->directoryName();
                  if (thumbnails)
                      ProjectFolder::removeRecursivelyInside(folder, folder + "/thumbnails/" + dir);
                  ProjectFolder::removeRecursivelyInside(folder, folder + "/" + dir);
              }
              return oldIndexOf;
          };

    // Records are rebuilt without announcing each flag; the layer signals cover the change.
    const std::unique_ptr<SignalBlocker> blocker = parts.announce.holdDescriptorModified();
    const auto pixelwiseOld
        = migrateLayers(parts.pixelwise.layers(), pixelwise, pixelwiseCorrespondence, true);
    // The old layer objects are kept until the function ends, because the old records were bound
    // to them and stay in place until rebuildRecords has replaced them.
    const std::vector<std::unique_ptr<PixelwiseLayer>> replacedPixelwise
        = parts.pixelwise.replace(std::move(pixelwise));
    rebuildRecords<DataDescriptor::PixelwiseData>(
        project, parts.pixelwise.layers(), pixelwiseOld, unmigrated,
        [](const DataDescriptor &d) -> auto & { return d.pixelwiseRecords(); });

    // The pairs hold pixelwise layer indices; left in, (dataset, 0) would also mark annotation
    // layer 0 as failed and keep its timestamp from rising.
    unmigrated.clear();
    const auto annotationOld
        = migrateLayers(parts.annotations.layers(), annotations, annotationCorrespondence, false);
    const std::vector<std::unique_ptr<AnnotationLayer>> replacedAnnotations
        = parts.annotations.replace(std::move(annotations));
    rebuildRecords<DataDescriptor::GeometricAnnotationData>(
        project, parts.annotations.layers(), annotationOld, unmigrated,
        [](const DataDescriptor &d) -> auto & { return d.geometricAnnotationRecords(); });

    project.experiments().removeExperimentsOfDeletedLayers();
    parts.announce.layersChanged();

    // Picks the layer that was active before if the project has multiple layers and it is still
    // among them, otherwise the first one; with an empty list no layer is active.
    const auto choose = [&](const auto &layers, const QString &remembered) {
        std::optional<std::size_t> index;
        if (project.hasMultipleLayers())
            index = indexOfId(layers, remembered);
        if (!index && !layers.empty())
            index = 0;
        return index;
    };
    project.setActivePixelwise(choose(parts.pixelwise.layers(), activePixelwiseId));
    project.setActiveGeometricAnnotations(choose(parts.annotations.layers(), activeAnnotationId));

    // The dataset returns only now, when the new layers, records and active layers are in place,
    // because its layer data is recreated from them.
    if (setAside) {
        parts.currentDataSet.announceLoading(setAside->descriptor());
        static_cast<void>(setAside->recreateLayerData(nullptr));
        parts.currentDataSet.installLoaded(std::move(setAside));
    }

    if (!result.unmigrated.empty())
        QVX_LOG_ERROR("", "{} datasets could not be migrated to the new layers",
                      result.unmigrated.size());
    return result;
}

}  // namespace Quarvex
