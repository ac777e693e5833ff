/*
 * Turns a file, a mesh or another layer into a source label map, rewrites its values through a
 * list of value pairs and keeps the result as a preview until apply() writes it into the active
 * layer. Both ways of choosing a source end in reloadMappings(), which fills in the default pairs,
 * announces the source and has refreshPreview() build the result. A new source, new pairs or other
 * locked labels lead back to refreshPreview(), which starts from fresh copies rather than patching
 * the last result. The views are handed plain pointers to the preview, so it must be taken out of
 * them before it is destroyed.
 */
#include "tools/propagation/LabelMapImport.h"

#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/LabelMapHelpers.h"
#include "io/LabelMapLoading.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolContext.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>
#include <Quarvex/Imaging/MeshToLabelMapAlgorithm.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace Quarvex {

namespace {

/// Every value 0..255 to the background, then one row per source label that the layer defines,
/// mapped onto itself.
std::vector<std::pair<int, int>> valueMatchingMappings(const LabelDataComponent &source,
                                                       const Project::PixelwiseLayer &layer)
{
    // The order of the rows carries the meaning, since a later pair for the same source value
    // wins. With source labels 1 and 7 and a layer that defines 1 and 2, the 256 zero rows are
    // followed by 1 -> 1 alone, so 7 stays background.
    std::vector<std::pair<int, int>> mappings;
    for (int v = 0; v < 256; ++v)
        mappings.emplace_back(v, 0);
    for (const auto &entry : source.labelConfigs())
        for (const auto &type : layer.types())
            if (int(type.value) == entry.first)
                mappings.emplace_back(entry.first, entry.first);
    return mappings;
}

}  // namespace

LabelMapImport::LabelMapImport(const ToolContext &context)
    : m_context(context)
{
}

LabelMapImport::~LabelMapImport()
{
    // The views must let go of the preview pointer before the member that owns it is destroyed.
    showPreviewInViews(false);
}

DataSet *LabelMapImport::dataSet() const
{
    return m_context.dataSet;
}

Project *LabelMapImport::project() const
{
    return m_context.project;
}

void LabelMapImport::activate()
{
    // A preview built before the last deactivate() is still held, so it can be shown again without
    // a rebuild.
    showPreviewInViews(m_showPreview);
    // Only the preview shows what the import makes: the dataset's own label maps are hidden.
    auto &labels = m_context.sharedState->labelMap;
    // The opacities are saved before they are zeroed. Calls must alternate with deactivate(): a
    // second activate() in a row would save the zeros and lose the user's values.
    m_savedOpacity2D = labels.globalOpacity2D;
    m_savedOpacity3D = labels.globalOpacity3D;
    labels.globalOpacity2D = 0.0f;
    labels.globalOpacity3D = 0.0f;
    labels.changed.emitSignal();
}

void LabelMapImport::deactivate()
{
    showPreviewInViews(false);
    // An opacity the user changed meanwhile is left alone.
    auto &labels = m_context.sharedState->labelMap;
    // Zero is the mark that activate()'s value is still in place. If 0.7 was saved for both and
    // the user has since set 2D to 0.4, 2D stays at 0.4, 3D returns to 0.7 and one signal covers
    // the change.
    bool restored = false;
    if (labels.globalOpacity2D == 0.0f) {
        labels.globalOpacity2D = m_savedOpacity2D;
        restored = true;
    }
    if (labels.globalOpacity3D == 0.0f) {
        labels.globalOpacity3D = m_savedOpacity3D;
        restored = true;
    }
    if (restored)
        labels.changed.emitSignal();
}

void LabelMapImport::followFocus(int frame)
{
    // The preview is an image set with a selection of its own, so it has to be told about the
    // dataset's focus to show the same frame.
    if (m_preview)
        m_preview->selection().setFocus(frame);
}

bool LabelMapImport::hasActiveLabelLayer() const
{
    return project() && project()->pixelwise();
}

bool LabelMapImport::offersOtherLayers() const
{
    return project() && project()->pixelwiseLayers().size() >= 2;
}

void LabelMapImport::selectLabelMap(const QString &path, bool mesh)
{
    // The old source goes first, so an empty path, a dataset without an image or a failed load
    // leaves no source behind.
    clearLabelMap();
    if (path.isEmpty() || !dataSet() || !dataSet()->image())
        return;
    std::unique_ptr<SharedImageSet> loaded = mesh ? loadMesh(path) : loadLabelMapFile(path);
    if (!loaded) {
        clearLabelMap();
        return;
    }
    // Compatibility with the dataset's image is established before the source is stored, so the
    // mapping and the preview work on the adjusted label map.
    Seg::ensureCompatibleLabelMap(*dataSet()->image(), *loaded);
    m_source = std::move(loaded);
    m_sourceName = path.toStdString();
    m_sourceIsFile = true;
    // Fills the default pairs, announces the source and builds the preview, so it must come after
    // the source and its name are set.
    reloadMappings();
}

std::unique_ptr<SharedImageSet> LabelMapImport::loadMesh(const QString &path)
{
    MeshIoAlgorithm reader;
    reader.setLocation(path.toStdString());
    reader.compute();
    // The list owns the mesh picked below and has to live until the voxelisation has run.
    OwningDataList output = reader.takeOutput();
    // The first mesh among the loaded data is taken; further ones are ignored.
    const Mesh *mesh = nullptr;
    for (int i = 0; i < output.size() && !mesh; ++i)
        mesh = dynamic_cast<const Mesh *>(output.get(i));
    if (!mesh) {
        error(QStringLiteral("Import from mesh"),
              QStringLiteral("Impossible to load mesh from %1").arg(path));
        return nullptr;
    }
    MeshToLabelMapAlgorithm voxelise(mesh, dataSet()->image());
    voxelise.setValues(1, 0);
    voxelise.compute();
    std::unique_ptr<SharedImageSet> labels = voxelise.takeOutput().extractFirstImage();
    if (!labels) {
        error(QStringLiteral("Import from mesh"),
              QStringLiteral("Impossible to convert mesh to label map"));
        return nullptr;
    }
    // The voxelised map uses value 1 for the mesh, so that value needs a label definition:
    // valueMatchingMappings() goes through the definitions, not the pixels. The all-zero colour is
    // fully transparent.
    auto *component = labels->components().getOrCreate<LabelDataComponent>(labels.get());
    LabelDataComponent::LabelConfig config;
    config.name = kMeshLabelName;
    config.color = Eigen::Vector4d::Zero();
    component->setLabelConfig(1, config);
    return labels;
}

std::unique_ptr<SharedImageSet> LabelMapImport::loadLabelMapFile(const QString &path)
{
    std::unique_ptr<SharedImageSet> labels;
    // A .qvf file may hold a label map stored for the active layer, looked up by the layer's id.
    // That is tried first; when nothing comes back, the same path is read as an ordinary label map
    // below.
    if (project()->pixelwise() && path.endsWith(QStringLiteral(".qvf"), Qt::CaseInsensitive)) {
        auto restored = dataSet()->restorePixelwiseLayerFromQuarvexFile(
            path.toStdString(), project()->pixelwise()->id().toStdString());
        // Two tests are needed, because the restore can yield a result that holds a null label
        // map.
        if (restored && *restored) {
            QVX_LOG_DEBUG("", "Restored labelmap for current layer from QuarvexFile.");
            labels = std::move(*restored);
        } else {
            QVX_LOG_DEBUG("", "QuarvexFile did not contain labelmap for current layer. Assuming "
                              "regular labelmap file.");
        }
    }
    if (!labels) {
        auto loaded = IO::loadLabelMapFromPath(path, dataSet()->image(), nullptr);
        if (!loaded) {
            error(QStringLiteral("Import Action"), QString::fromStdString(loaded.error()));
            return nullptr;
        }
        labels = std::move(*loaded);
    }

    // Values the file does not define get a transparent colour; values the layer does not
    // define are named to the user (they become background unless mapped).
    auto *component = labels->components().getOrCreate<LabelDataComponent>(labels.get());
    // A copy taken before detectLabels() adds the values it finds in the pixels. Comparing with it
    // later tells the labels the file defined from those only detected.
    const std::map<int, LabelDataComponent::LabelConfig> defined = component->labelConfigs();
    component->detectLabels(*labels);
    QStringList ignored;
    for (const auto &entry : component->labelConfigs()) {
        const int value = entry.first;
        // Zero is the background and needs no definition in the layer.
        if (value == 0)
            continue;
        // Without an active layer the list is empty, so every value other than 0 is reported as
        // ignored.
        const auto &types = project()->pixelwise()
                                ? project()->pixelwise()->types()
                                : std::vector<ProjectLayers::PixelwiseLabelType>();
        if (std::none_of(types.begin(), types.end(),
                         [&](const auto &type) { return int(type.value) == value; }))
            ignored << QString::number(value);
    }
    if (!ignored.isEmpty() && m_prompts)
        m_prompts->showInformation(
            QStringLiteral("Import Labels"),
            QStringLiteral("Labels [%1] will be ignored because they are not part of the project "
                           "definition. Go to 'Settings' > 'Project' to change it.")
                .arg(ignored.join(QLatin1Char(','))));
    // The loop runs over a copy of the definitions because setLabelColor() changes the component
    // being listed. If the file defines 1 and the pixels also hold 4, label 1 keeps its colour and
    // 4 becomes transparent.
    for (const auto &entry :
         std::map<int, LabelDataComponent::LabelConfig>(component->labelConfigs()))
        if (!defined.count(entry.first))
            component->setLabelColor(entry.first, Eigen::Vector4d::Zero());
    return labels;
}

std::vector<LabelMapImport::LayerChoice> LabelMapImport::otherLayers() const
{
    std::vector<LayerChoice> layers;
    if (!project() || !dataSet())
        return layers;
    const auto &all = project()->pixelwiseLayers();
    const std::size_t records = dataSet()->descriptor().pixelwiseRecords().size();
    // The project may list more layers than the dataset has records for, so both bounds apply.
    // With three layers, two records and layer 0 active, layer 1 is the single choice. The stored
    // index is the one in the project, as selectLayer() expects, not the position in the returned
    // list.
    for (std::size_t i = 0; i < all.size() && i < records; ++i)
        if (project()->activePixelwiseIndex() != i)
            layers.push_back({i, all[i]->name()});
    return layers;
}

void LabelMapImport::selectLayer(std::size_t index)
{
    // Clearing comes before the checks, so an index out of range also ends without a source.
    clearLabelMap();
    if (!dataSet() || !project() || index >= project()->pixelwiseLayers().size())
        return;
    const DataSet::PixelwiseData *layer = dataSet()->pixelwise(index);
    if (!layer || !layer->labelMap()) {
        // Without a source this leaves the pairs empty and announces that state to the listeners.
        reloadMappings();
        return;
    }
    // The source is a copy, so removing unused labels below does not touch the layer it came from.
    std::unique_ptr<SharedImageSet> copy = layer->labelMap()->clone();
    if (!copy) {
        if (m_prompts)
            m_prompts->showWarning(
                QStringLiteral("Could not clone layer"),
                QStringLiteral("The selected layer could not be copied. Is there enough free "
                               "memory?"));
        reloadMappings();
        return;
    }
    m_sourceName
        = "Import layer '" + project()->pixelwiseLayers()[index]->name().toStdString() + "'";
    m_sourceIsFile = false;
    // Labels that no pixel uses are dropped before the default pairs are made, which keeps them
    // out of the mapping.
    if (auto *component = copy->components().get<LabelDataComponent>())
        component->removeUnusedLabels(*copy);
    m_source = std::move(copy);
    reloadMappings();
}

const LabelDataComponent *LabelMapImport::sourceLabels() const
{
    // Creates the component when the source has none, so the result is null just when there is no
    // source.
    return m_source ? m_source->components().getOrCreate<LabelDataComponent>(m_source.get())
                    : nullptr;
}

void LabelMapImport::reloadMappings()
{
    // Drops the old pairs and the old preview first. Without an active layer the source is kept
    // but the pairs stay empty.
    clearMappings();
    if (mappingAvailable())
        m_mappings = valueMatchingMappings(*sourceLabels(), *project()->pixelwise());
    // Listeners are told once the new pairs are in place but before the preview is built, so
    // mappings() is current for them while preview() is still null. Availability is then asked
    // again, as a listener may have changed the source.
    signalSourceChanged.emitSignal();
    if (mappingAvailable())
        refreshPreview();
}

void LabelMapImport::clearMappings()
{
    m_mappings.clear();
    refreshPreview();
}

void LabelMapImport::clearLabelMap()
{
    // The source goes before clearMappings(), whose refreshPreview() then finds nothing to build
    // from. Listeners hear of the preview first and of the source second.
    m_source.reset();
    m_sourceName.clear();
    m_sourceIsFile = false;
    clearMappings();
    signalSourceChanged.emitSignal();
}

void LabelMapImport::setMappings(std::vector<std::pair<int, int>> mappings)
{
    m_mappings = std::move(mappings);
    refreshPreview();
}

void LabelMapImport::setPreviewShown(bool shown)
{
    m_showPreview = shown;
    // This changes what the views show and leaves the preview itself alone, so apply() works with
    // a hidden preview too.
    showPreviewInViews(shown && m_context.active);
    m_context.displayAdapter.update();
}

void LabelMapImport::showPreviewInViews(bool shown)
{
    for (const InteractiveViewAdapter &view : m_context.displayAdapter.views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews)) {
        std::vector<SharedImageSet *> data = view.visibleData();
        // Removing before adding keeps the preview from being listed twice when this is called
        // repeatedly with true. Added last, it follows the view's other data.
        data.erase(std::remove(data.begin(), data.end(), m_preview.get()), data.end());
        if (shown && m_preview)
            data.push_back(m_preview.get());
        view.setVisibleData(std::move(data));
    }
}

void LabelMapImport::refreshPreview()
{
    // Must precede the reset: showPreviewInViews() finds the entry to remove by the pointer that
    // m_preview still holds.
    showPreviewInViews(false);
    m_preview.reset();
    m_previewLocked = {};
    const DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (layer && layer->labelMap() && m_source && !m_mappings.empty() && project()->pixelwise()) {
        QVX_LOG_DEBUG("", "Creating import preview");
        // The target starts as a copy of the active layer's label map, so the layer itself stays
        // untouched until apply().
        std::unique_ptr<SharedImageSet> target = layer->labelMap()->clone();
        std::vector<uint16_t> sources;
        std::vector<uint16_t> destinations;
        QVX_LOG_DEBUG("", "Import labelmap mappings");
        for (const auto &[from, to] : m_mappings) {
            QVX_LOG_DEBUG("", "  {} -> {}", from, to);
            sources.push_back(uint16_t(from));
            destinations.push_back(uint16_t(to));
        }
        ReplaceValuesAlgorithm replace(target.get(), m_source.get());
        replace.setForceCPU(true);
        // The label definitions are set from the project's types further down, so the algorithm
        // need not derive them.
        replace.setUpdateLabelsDataComponent(false);
        replace.setReplaceValues(std::move(sources), std::move(destinations));
        replace.compute();
        // On failure m_preview stays null, which apply() reports to the user.
        if (replace.status() != Algorithm::Success) {
            QVX_LOG_ERROR("", "Failed to import: {}", replace.status());
        } else {
            // The locks are stored before resetLockedLabels(), which reads them from the member.
            // followLockedLabels() later compares against the same record.
            m_previewLocked = m_context.sharedState->labelMap.lockedLabels();
            resetLockedLabels(*layer->labelMap(), *target);
            Utils::setLabelDataComponent(*target, project()->pixelwise()->types(), true, true, {});
            target->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
            // The copy must start on the image's frame; later moves arrive through followFocus().
            if (dataSet()->image())
                target->selection().setFocus(dataSet()->image()->selection().focus());
            m_preview = std::move(target);
        }
    }
    showPreviewInViews(m_showPreview && m_context.active);
    // Sent on each call, also when no preview came out, so listeners have to check preview() for
    // null.
    signalPreviewChanged.emitSignal();
    m_context.displayAdapter.update();
}

void LabelMapImport::resetLockedLabels(const SharedImageSet &current,
                                       SharedImageSet &imported) const
{
    // Without a locked label the pixel loop would change nothing, so it is skipped.
    if (std::none_of(m_previewLocked.begin(), m_previewLocked.end(), [](bool b) { return b; }))
        return;
    if (current.size() != imported.size()) {
        QVX_LOG_ERROR("", "Labelmaps have different size, cannot reset locked labels");
        return;
    }
    QVX_LOG_DEBUG("", "Resetting locked labels");
    for (int f = 0; f < current.size(); ++f) {
        // Both sides must be 8-bit; a frame of another type, or without memory, is logged and
        // keeps its imported values while the remaining frames go on.
        const auto *from = current.mem(f) ? current.mem(f)->as<unsigned char>() : nullptr;
        auto *to = imported.mem(f) ? imported.mem(f)->as<unsigned char>() : nullptr;
        if (!from || !to) {
            QVX_LOG_ERROR("", "Could not access pixel data of labelmaps");
            continue;
        }
        if (from->elements() != to->elements()) {
            QVX_LOG_ERROR("", "Labelmaps have different pixel size, cannot reset locked labels");
            continue;
        }
        const unsigned char *src = from->pointer();
        unsigned char *dst = to->pointer();
        const std::size_t n = from->elements();
        // The current label decides, not the imported one. With 3 locked, a pixel that is 3 now
        // and 5 in the import goes back to 3, while one that is 0 now and 3 in the import keeps
        // the 3. An 8-bit value always falls within the 256 lock flags.
        for (std::size_t i = 0; i < n; ++i)
            if (m_previewLocked[src[i]])
                dst[i] = src[i];
        // The pixels were written through a raw pointer, so the frame has to be told that its
        // memory changed.
        imported.get(f)->setDirtyMem();
    }
}

bool LabelMapImport::apply()
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (!m_preview || !layer) {
        error(QStringLiteral("Import failed"),
              QStringLiteral("The segmentation could not be imported, because the mapping has "
                             "failed. This should not happen. Please report this issue."));
        return false;
    }
    // A refused write returns before the undo level and the clearing, so the source, pairs and
    // preview remain.
    if (!layer->setLabels(*m_preview)) {
        error(QStringLiteral("Import failed"),
              QStringLiteral("The imported label map does not fit the dataset's image."));
        return false;
    }
    // The name is worked out before clearLabelMap() empties m_sourceName. For a file, the folder
    // part is cut off.
    const std::string name
        = m_sourceIsFile ? QFileInfo(QString::fromStdString(m_sourceName)).fileName().toStdString()
                         : m_sourceName;
    std::vector<std::size_t> frames(dataSet()->frameCount());
    for (std::size_t f = 0; f < frames.size(); ++f)
        frames[f] = f;
    m_context.sharedState->undo.recordUndoLevel("Import " + name, std::move(frames));
    m_context.displayAdapter.update();
    clearLabelMap();
    return true;
}

void LabelMapImport::followLockedLabels()
{
    // The shared label state can change for other reasons, such as opacity, so the preview is
    // rebuilt only when the locks really differ.
    if (m_context.sharedState->labelMap.lockedLabels() != m_previewLocked)
        refreshPreview();
}

// Without a prompter the message goes to the log, so a failure still leaves a trace.
void LabelMapImport::error(const QString &context, const QString &text) const
{
    if (m_prompts)
        m_prompts->showError(context, text);
    else
        QVX_LOG_ERROR("", "{}: {}", context.toStdString(), text.toStdString());
}

}  // namespace Quarvex
