#include "tools/propagation/ImportLogic.h"

#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/GeometricAnnotationKind.h"
#include "dataset/LabelMapHelpers.h"
#include "io/GeometricAnnotationFiles.h"
#include "io/LabelMapLoading.h"
#include "tools/framework/AnnotationActionSharedState.h"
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

const std::vector<std::pair<const char *, std::vector<const char *>>> &fileKinds()
{
    static const std::vector<std::pair<const char *, std::vector<const char *>>> kinds{
        {"Mesh Files", {"stl", "ply", "off", "obj", "wrl", "surf", "grid"}},
        {"MHD Images", {"mhd"}},
        {"NIFTI Images", {"nii", "nii.gz"}},
        {"NRRD Images", {"nrrd"}},
        {"DICOM Files", {"dcm"}},
        {"PNG Images", {"png"}},
        {"Quarvex Files", {"qvf"}}};
    return kinds;
}

QString patterns(const std::vector<const char *> &extensions)
{
    QStringList list;
    for (const char *extension : extensions)
        list << QStringLiteral("*.") + QString::fromLatin1(extension);
    return list.join(QLatin1Char(' '));
}

bool anyAnnotation(const DataSet::AnnotationFrames &frames)
{
    return std::any_of(frames.begin(), frames.end(), [](const auto &f) { return !f.empty(); });
}

}  // namespace

const ToolIdentity &ImportLogic::identity()
{
    static const ToolIdentity row{
        kTitle,
        "Define labels from a label map or mesh file",
        "annotation.html#import",
        "ImportAction.png",
        80,
        16,
        true,
        nullptr,
        {ToolLayers::LabelMapsOrAnnotations, ToolLayers::LabelMapsOrAnnotations}};
    return row;
}

ImportLogic::ImportLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_annotationsPreview(std::make_unique<AnnotationsPreview>())
{
    m_model.setColumnCount(1);
    // Checking or unchecking an annotation redraws the preview.
    QObject::connect(&m_model, &QStandardItemModel::dataChanged, &m_model,
                     [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                         if (roles.contains(Qt::CheckStateRole))
                             updateAnnotationsPreview();
                     });
}

ImportLogic::~ImportLogic()
{
    if (m_focusConnection)
        m_focusConnection->disconnect();
    showPreviewInViews(false);
    for (const InteractiveViewAdapter &view : display().views())
        view.removeObject(m_annotationsPreview.get());
}

void ImportLogic::init()
{
    if (!project())
        return;
    project()->signalLayersChanged.connect(this, [this] {
        clearMappings();
        signalLayersChanged.emitSignal();
    });
    project()->signalActivePixelwiseChanged.connect(this, [this](const Project::PixelwiseLayer *) {
        reloadMappings();
        signalLayersChanged.emitSignal();
    });
    project()->signalActiveGeometricAnnotationsChanged.connect(
        this, [this](const Project::AnnotationLayer *) { signalLayersChanged.emitSignal(); });
    // Locking or unlocking a label rebuilds the preview.
    shared().labelMap.changed.connect(this, [this] {
        if (shared().labelMap.lockedLabels() != m_previewLocked)
            refreshPreview();
    });
}

bool ImportLogic::hasActiveLabelLayer() const
{
    return project() && project()->pixelwise();
}

bool ImportLogic::hasActiveAnnotationLayer() const
{
    return project() && project()->geometricAnnotations();
}

bool ImportLogic::offersOtherLayers() const
{
    return project() && project()->pixelwiseLayers().size() >= 2;
}

void ImportLogic::dataSetChanged()
{
    if (m_focusConnection)
        m_focusConnection->disconnect();
    m_focusConnection.reset();
    if (dataSet() && dataSet()->image())
        m_focusConnection
            = dataSet()->image()->selection().signalSelectionChanged.connect(this, [this] {
                  const int focus = dataSet()->image()->selection().focus();
                  if (m_preview)
                      m_preview->selection().setFocus(focus);
                  m_annotationsPreview->frame = focus;
                  display().update();
              });
    clearLabelMap();
    loadAnnotations({});
}

void ImportLogic::activate()
{
    for (const InteractiveViewAdapter &view :
         display().views(DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews
                         | DisplayWidgetMultiAdapter::Views3D))
        view.addObject(m_annotationsPreview.get());
    showPreviewInViews(m_showPreview);
    // Only the preview shows what the import makes: the dataset's own label maps are hidden.
    auto &labels = shared().labelMap;
    m_savedOpacity2D = labels.globalOpacity2D;
    m_savedOpacity3D = labels.globalOpacity3D;
    labels.globalOpacity2D = 0.0f;
    labels.globalOpacity3D = 0.0f;
    labels.changed.emitSignal();
    if (!m_imported.empty())
        setViewAnnotationsVisible(false);
    display().update();
}

void ImportLogic::deactivate()
{
    for (const InteractiveViewAdapter &view : display().views())
        view.removeObject(m_annotationsPreview.get());
    showPreviewInViews(false);
    // An opacity the user changed meanwhile is left alone.
    auto &labels = shared().labelMap;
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
    setViewAnnotationsVisible(true);
    display().update();
}

// --- Label maps -------------------------------------------------------------------------------

QString ImportLogic::labelMapFileFilter()
{
    QStringList entries;
    std::vector<const char *> all;
    for (const auto &[name, extensions] : fileKinds()) {
        entries << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name), patterns(extensions));
        all.insert(all.end(), extensions.begin(), extensions.end());
    }
    entries.prepend(QStringLiteral("All supported files (%1)").arg(patterns(all)));
    return entries.join(QStringLiteral(";;"));
}

bool ImportLogic::isMeshFile(const QString &path)
{
    const QString suffix = QFileInfo(path).completeSuffix();
    const auto &meshes = fileKinds().front().second;
    return std::any_of(meshes.begin(), meshes.end(),
                       [&](const char *extension) { return suffix == QLatin1String(extension); });
}

void ImportLogic::selectLabelMap(const QString &path)
{
    selectLabelMap(path, isMeshFile(path));
}

void ImportLogic::selectLabelMap(const QString &path, bool mesh)
{
    clearLabelMap();
    if (path.isEmpty() || !dataSet() || !dataSet()->image())
        return;
    std::unique_ptr<SharedImageSet> loaded = mesh ? loadMesh(path) : loadLabelMapFile(path);
    if (!loaded) {
        clearLabelMap();
        return;
    }
    Seg::ensureCompatibleLabelMap(*dataSet()->image(), *loaded);
    m_source = std::move(loaded);
    m_sourceName = path.toStdString();
    m_sourceIsFile = true;
    reloadMappings();
}

std::unique_ptr<SharedImageSet> ImportLogic::loadMesh(const QString &path)
{
    MeshIoAlgorithm reader;
    reader.setLocation(path.toStdString());
    reader.compute();
    OwningDataList output = reader.takeOutput();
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
    auto *component = labels->components().getOrCreate<LabelDataComponent>(labels.get());
    LabelDataComponent::LabelConfig config;
    config.name = kMeshLabelName;
    config.color = Eigen::Vector4d::Zero();
    component->setLabelConfig(1, config);
    return labels;
}

std::unique_ptr<SharedImageSet> ImportLogic::loadLabelMapFile(const QString &path)
{
    std::unique_ptr<SharedImageSet> labels;
    if (project()->pixelwise() && path.endsWith(QStringLiteral(".qvf"), Qt::CaseInsensitive)) {
        auto restored = dataSet()->restorePixelwiseLayerFromQuarvexFile(
            path.toStdString(), project()->pixelwise()->id().toStdString());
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
    const std::map<int, LabelDataComponent::LabelConfig> defined = component->labelConfigs();
    component->detectLabels(*labels);
    QStringList ignored;
    for (const auto &entry : component->labelConfigs()) {
        const int value = entry.first;
        if (value == 0)
            continue;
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
    for (const auto &entry :
         std::map<int, LabelDataComponent::LabelConfig>(component->labelConfigs()))
        if (!defined.count(entry.first))
            component->setLabelColor(entry.first, Eigen::Vector4d::Zero());
    return labels;
}

std::vector<ImportLogic::LayerChoice> ImportLogic::otherLayers() const
{
    std::vector<LayerChoice> layers;
    if (!project() || !dataSet())
        return layers;
    const auto &all = project()->pixelwiseLayers();
    const std::size_t records = dataSet()->descriptor().pixelwiseRecords().size();
    for (std::size_t i = 0; i < all.size() && i < records; ++i)
        if (project()->activePixelwiseIndex() != i)
            layers.push_back({i, all[i]->name()});
    return layers;
}

void ImportLogic::selectLayer(std::size_t index)
{
    clearLabelMap();
    if (!dataSet() || !project() || index >= project()->pixelwiseLayers().size())
        return;
    const DataSet::PixelwiseData *layer = dataSet()->pixelwise(index);
    if (!layer || !layer->labelMap()) {
        reloadMappings();
        return;
    }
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
    if (auto *component = copy->components().get<LabelDataComponent>())
        component->removeUnusedLabels(*copy);
    m_source = std::move(copy);
    reloadMappings();
}

const LabelDataComponent *ImportLogic::sourceLabels() const
{
    return m_source ? m_source->components().getOrCreate<LabelDataComponent>(m_source.get())
                    : nullptr;
}

std::vector<std::pair<int, int>>
ImportLogic::valueMatchingMappings(const LabelDataComponent &source,
                                   const Project::PixelwiseLayer &layer)
{
    std::vector<std::pair<int, int>> mappings;
    for (int v = 0; v < 256; ++v)
        mappings.emplace_back(v, 0);
    for (const auto &entry : source.labelConfigs())
        for (const auto &type : layer.types())
            if (int(type.value) == entry.first)
                mappings.emplace_back(entry.first, entry.first);
    return mappings;
}

void ImportLogic::reloadMappings()
{
    clearMappings();
    if (mappingAvailable())
        m_mappings = valueMatchingMappings(*sourceLabels(), *project()->pixelwise());
    signalSourceChanged.emitSignal();
    if (mappingAvailable())
        refreshPreview();
}

void ImportLogic::clearMappings()
{
    m_mappings.clear();
    refreshPreview();
}

void ImportLogic::clearLabelMap()
{
    m_source.reset();
    m_sourceName.clear();
    m_sourceIsFile = false;
    clearMappings();
    signalSourceChanged.emitSignal();
}

void ImportLogic::setMappings(std::vector<std::pair<int, int>> mappings)
{
    m_mappings = std::move(mappings);
    refreshPreview();
}

void ImportLogic::setPreviewShown(bool shown)
{
    m_showPreview = shown;
    showPreviewInViews(shown && active());
    display().update();
}

void ImportLogic::showPreviewInViews(bool shown)
{
    for (const InteractiveViewAdapter &view : display().views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews)) {
        std::vector<SharedImageSet *> data = view.visibleData();
        data.erase(std::remove(data.begin(), data.end(), m_preview.get()), data.end());
        if (shown && m_preview)
            data.push_back(m_preview.get());
        view.setVisibleData(std::move(data));
    }
}

void ImportLogic::refreshPreview()
{
    showPreviewInViews(false);
    m_preview.reset();
    m_previewLocked = {};
    const DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (layer && layer->labelMap() && m_source && !m_mappings.empty() && project()->pixelwise()) {
        QVX_LOG_DEBUG("", "Creating import preview");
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
        replace.setUpdateLabelsDataComponent(false);
        replace.setReplaceValues(std::move(sources), std::move(destinations));
        replace.compute();
        if (replace.status() != Algorithm::Success) {
            QVX_LOG_ERROR("", "Failed to import: {}", replace.status());
        } else {
            m_previewLocked = shared().labelMap.lockedLabels();
            resetLockedLabels(*layer->labelMap(), *target);
            Utils::setLabelDataComponent(*target, project()->pixelwise()->types(), true, true, {});
            target->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
            if (dataSet()->image())
                target->selection().setFocus(dataSet()->image()->selection().focus());
            m_preview = std::move(target);
        }
    }
    showPreviewInViews(m_showPreview && active());
    signalPreviewChanged.emitSignal();
    display().update();
}

void ImportLogic::resetLockedLabels(const SharedImageSet &current, SharedImageSet &imported) const
{
    if (std::none_of(m_previewLocked.begin(), m_previewLocked.end(), [](bool b) { return b; }))
        return;
    if (current.size() != imported.size()) {
        QVX_LOG_ERROR("", "Labelmaps have different size, cannot reset locked labels");
        return;
    }
    QVX_LOG_DEBUG("", "Resetting locked labels");
    for (int f = 0; f < current.size(); ++f) {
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
        for (std::size_t i = 0; i < n; ++i)
            if (m_previewLocked[src[i]])
                dst[i] = src[i];
        imported.get(f)->setDirtyMem();
    }
}

bool ImportLogic::apply()
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (!m_preview || !layer) {
        error(QStringLiteral("Import failed"),
              QStringLiteral("The segmentation could not be imported, because the mapping has "
                             "failed. This should not happen. Please report this issue."));
        return false;
    }
    if (!layer->setLabels(*m_preview)) {
        error(QStringLiteral("Import failed"),
              QStringLiteral("The imported label map does not fit the dataset's image."));
        return false;
    }
    const std::string name
        = m_sourceIsFile ? QFileInfo(QString::fromStdString(m_sourceName)).fileName().toStdString()
                         : m_sourceName;
    std::vector<std::size_t> frames(dataSet()->frameCount());
    for (std::size_t f = 0; f < frames.size(); ++f)
        frames[f] = f;
    shared().undo.recordUndoLevel("Import " + name, std::move(frames));
    display().update();
    clearLabelMap();
    return true;
}

// --- Annotations ------------------------------------------------------------------------------

QString ImportLogic::annotationFileFilter()
{
    return QStringLiteral("All supported (*.xml *.qvf);;XML Files (*.xml);;QuarvexFile (*.qvf)");
}

void ImportLogic::selectAnnotationFile(const QString &path)
{
    if (path.isEmpty() || !dataSet() || !project()->geometricAnnotations())
        return;
    const Project::AnnotationLayer &layer = *project()->geometricAnnotations();
    Utils::Expected<DataSet::AnnotationFrames> loaded
        = path.endsWith(QStringLiteral(".qvf"), Qt::CaseInsensitive)
              ? dataSet()->restoreGeoAnnotationLayerFromQuarvexFile(path.toStdString(),
                                                                    layer.id().toStdString())
              : IO::loadGeometricAnnotations(path, uint32_t(dataSet()->frameCount()),
                                             layer.types());
    if (!loaded) {
        if (m_prompts)
            m_prompts->showWarning(
                QStringLiteral("Could not import annotations"),
                QStringLiteral("The selected file does not seem to contain geometric annotations "
                               "or has an invalid format.\n\n")
                    + QString::fromStdString(loaded.error()));
        return;
    }
    if (!anyAnnotation(*loaded) && m_prompts)
        m_prompts->showWarning(QStringLiteral("Empty file"),
                               QStringLiteral("The selected XML file did not contain any "
                                              "annotations"));
    loadAnnotations(std::move(*loaded));
}

void ImportLogic::loadAnnotations(DataSet::AnnotationFrames frames)
{
    m_imported = std::move(frames);
    {
        const QSignalBlocker block(&m_model);
        m_model.clear();
        m_model.setColumnCount(1);
    }
    const Project::AnnotationLayer *layer = project() ? project()->geometricAnnotations() : nullptr;
    if (dataSet() && layer) {
        std::vector<QStandardItem *> typeRows;
        for (const auto &type : layer->types()) {
            auto *row = new QStandardItem(
                QStringLiteral("%1 (%2)").arg(type.name, geometricAnnotationKindName(type.kind)));
            row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            row->setData(
                QColor::fromRgbF(type.color[0], type.color[1], type.color[2], type.color[3]),
                Qt::DecorationRole);
            typeRows.push_back(row);
            m_model.appendRow(row);
        }
        for (std::size_t f = 0; f < m_imported.size(); ++f)
            for (std::size_t i = 0; i < m_imported[f].size(); ++i) {
                const uint64_t type = m_imported[f][i].type;
                if (type >= typeRows.size())
                    continue;
                QStandardItem *parent = typeRows[type];
                auto *child = new QStandardItem(QStringLiteral("%1 #%2 (Imported)")
                                                    .arg(layer->types()[type].name)
                                                    .arg(parent->rowCount() + 1));
                child->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                child->setCheckState(Qt::Checked);
                child->setData(qulonglong(f), kFrameRole);
                child->setData(qulonglong(i), kIndexRole);
                parent->appendRow(child);
            }
    }
    updateAnnotationsPreview();
    setViewAnnotationsVisible(m_imported.empty());
    signalAnnotationsChanged.emitSignal();
}

void ImportLogic::updateAnnotationsPreview()
{
    const Project::AnnotationLayer *layer = project() ? project()->geometricAnnotations() : nullptr;
    if (layer && dataSet())
        m_annotationsPreview->setGeometricAnnotations(extractSelectedAnnotationsFromModel(),
                                                      layer->types(), dataSet()->image());
    else
        m_annotationsPreview->setGeometricAnnotations({}, {}, nullptr);
    display().update();
}

DataSet::AnnotationFrames ImportLogic::extractSelectedAnnotationsFromModel() const
{
    DataSet::AnnotationFrames selected(m_imported.size());
    for (int t = 0; t < m_model.rowCount(); ++t) {
        const QStandardItem *typeRow = m_model.item(t);
        for (int c = 0; c < typeRow->rowCount(); ++c) {
            const QStandardItem *child = typeRow->child(c);
            if (child->checkState() != Qt::Checked)
                continue;
            bool frameOk = false;
            bool indexOk = false;
            const auto f = child->data(kFrameRole).toULongLong(&frameOk);
            const auto i = child->data(kIndexRole).toULongLong(&indexOk);
            if (frameOk && indexOk && f < m_imported.size() && i < m_imported[f].size())
                selected[f].push_back(m_imported[f][i]);
        }
    }
    return selected;
}

bool ImportLogic::applyImportedAnnotations()
{
    DataSet::GeometricAnnotationData *layer
        = dataSet() ? dataSet()->geometricAnnotations() : nullptr;
    if (!layer)
        return false;
    DataSet::AnnotationFrames selected = extractSelectedAnnotationsFromModel();
    if (selected.size() > layer->data().size()) {
        if (m_prompts)
            m_prompts->showWarning(QStringLiteral("Import Annotations"),
                                   QStringLiteral("The annotations do not fit the dataset's "
                                                  "frames."));
        return false;
    }
    // The layer's own annotations are gone after an import, and it records no undo level.
    if (anyAnnotation(layer->data())
        && !(m_prompts
             && m_prompts->askYesNo(QStringLiteral("Import Annotations"),
                                    QStringLiteral("Replace existing geometric annotations?"),
                                    QStringLiteral("The annotations of the active layer will be "
                                                   "replaced by the checked ones."))))
        return false;
    layer->setData(std::move(selected));
    loadAnnotations({});
    return true;
}

void ImportLogic::focusAnnotation(const QModelIndex &index)
{
    if (!index.isValid() || !dataSet() || !dataSet()->image())
        return;
    bool frameOk = false;
    bool indexOk = false;
    const auto f = index.data(kFrameRole).toULongLong(&frameOk);
    const auto i = index.data(kIndexRole).toULongLong(&indexOk);
    if (!frameOk || !indexOk || f >= m_imported.size() || i >= m_imported[f].size())
        return;
    dataSet()->image()->selection().setFocus(int(f));
    const GeometricAnnotation &a = m_imported[f][i];
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    if (const auto *point = std::get_if<Eigen::Vector3d>(&a.geometry))
        centre = *point;
    else if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry))
        centre = box->center();
    else if (const auto *line = std::get_if<Geometry::LineSegment>(&a.geometry))
        centre = 0.5 * (line->start() + line->end());
    Seg::centerSliceViewsAt(display(), centre, nullptr, true, nullptr);
    display().update();
}

void ImportLogic::setViewAnnotationsVisible(bool visible) const
{
    if (context().sharedState && shared().setGeometricAnnotationsVisible)
        shared().setGeometricAnnotationsVisible(visible);
}

void ImportLogic::error(const QString &context, const QString &text) const
{
    if (m_prompts)
        m_prompts->showError(context, text);
    else
        QVX_LOG_ERROR("", "{}: {}", context.toStdString(), text.toStdString());
}

}  // namespace Quarvex
