/*
 * Reads a geometric-annotation file for the active layer, lists it in a checkable tree, previews
 * the ticked entries and writes them to the layer on request. A chosen file goes through
 * selectAnnotationFile() to loadAnnotations(), which keeps the per-frame lists and builds tree
 * rows that point back into them by frame and index. Preview and apply both take their input from
 * extractSelectedAnnotationsFromModel(), so they work from the same ticks. Loading a list that has
 * frames hides the view's own annotations until the list is emptied or the tool is deactivated.
 */
#include "tools/propagation/AnnotationImport.h"

#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/GeometricAnnotationKind.h"
#include "io/GeometricAnnotationFiles.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolContext.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <algorithm>
#include <variant>

namespace Quarvex {

namespace {

// Looks inside the frames: three frames that are all empty give false, and so does a list without
// frames.
bool anyAnnotation(const DataSet::AnnotationFrames &frames)
{
    return std::any_of(frames.begin(), frames.end(), [](const auto &f) { return !f.empty(); });
}

}  // namespace

// The model is the connection's context object as well as its sender, so the lambda, which
// captures `this`, is disconnected when that member is destroyed.
AnnotationImport::AnnotationImport(const ToolContext &context)
    : m_context(context)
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

// The views were handed a raw pointer to the preview, so it is taken out of them here, before the
// member that owns it is destroyed.
AnnotationImport::~AnnotationImport()
{
    for (const InteractiveViewAdapter &view : m_context.displayAdapter.views())
        view.removeObject(m_annotationsPreview.get());
}

DataSet *AnnotationImport::dataSet() const
{
    return m_context.dataSet;
}

Project *AnnotationImport::project() const
{
    return m_context.project;
}

void AnnotationImport::activate()
{
    for (const InteractiveViewAdapter &view : m_context.displayAdapter.views(
             DisplayWidgetMultiAdapter::Views2D | DisplayWidgetMultiAdapter::SliceViews
             | DisplayWidgetMultiAdapter::Views3D))
        view.addObject(m_annotationsPreview.get());
    // The list survives deactivate(), so coming back with frames loaded has to hide the layer's
    // annotations again.
    if (!m_imported.empty())
        setViewAnnotationsVisible(false);
}

void AnnotationImport::deactivate()
{
    for (const InteractiveViewAdapter &view : m_context.displayAdapter.views())
        view.removeObject(m_annotationsPreview.get());
    // Done whatever the list holds; otherwise the layer's annotations would stay hidden after the
    // tool is left.
    setViewAnnotationsVisible(true);
}

void AnnotationImport::followFocus(int frame)
{
    m_annotationsPreview->frame = frame;
}

bool AnnotationImport::hasActiveAnnotationLayer() const
{
    return project() && project()->geometricAnnotations();
}

QString AnnotationImport::annotationFileFilter()
{
    return QStringLiteral("All supported (*.xml *.qvf);;XML Files (*.xml);;QuarvexFile (*.qvf)");
}

void AnnotationImport::selectAnnotationFile(const QString &path)
{
    if (path.isEmpty() || !dataSet() || !project()->geometricAnnotations())
        return;
    const Project::AnnotationLayer &layer = *project()->geometricAnnotations();
    // The suffix picks the reader and its case is ignored: "a.QVF" is restored as a native file,
    // while a name with another ending goes to the XML reader, which also needs the frame count
    // and the layer's types.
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
        // Leaving before loadAnnotations() is what keeps the earlier list, tree and preview after
        // a failed read.
        return;
    }
    // This only warns: a readable file without annotations is still loaded below and replaces the
    // previous list.
    if (!anyAnnotation(*loaded) && m_prompts)
        m_prompts->showWarning(QStringLiteral("Empty file"),
                               QStringLiteral("The selected XML file did not contain any "
                                              "annotations"));
    loadAnnotations(std::move(*loaded));
}

// The steps build on each other: the tree is filled from m_imported, the preview is extracted from
// the tree, and the signal comes last so that listeners find all of it up to date. An empty
// argument unloads the list.
void AnnotationImport::loadAnnotations(DataSet::AnnotationFrames frames)
{
    m_imported = std::move(frames);
    // Views of the model follow its reset; no check state changes here, so the preview is
    // redrawn once below, not per row.
    m_model.clear();
    // clear() also resets the column count to zero.
    m_model.setColumnCount(1);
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
            // Kept in the order of layer->types(), so an annotation's type number is the index of
            // its parent row. The model owns the items after appendRow(); these pointers only
            // borrow them.
            typeRows.push_back(row);
            m_model.appendRow(row);
        }
        for (std::size_t f = 0; f < m_imported.size(); ++f)
            for (std::size_t i = 0; i < m_imported[f].size(); ++i) {
                const uint64_t type = m_imported[f][i].type;
                // With three types, only 0 to 2 have a row. An annotation of type 3 stays in
                // m_imported but gets no tree entry, so it is neither previewed nor applied.
                if (type >= typeRows.size())
                    continue;
                QStandardItem *parent = typeRows[type];
                // The child is not yet added when rowCount() is read, so numbering starts at #1.
                // It runs on across frames within a type.
                auto *child = new QStandardItem(QStringLiteral("%1 #%2 (Imported)")
                                                    .arg(layer->types()[type].name)
                                                    .arg(parent->rowCount() + 1));
                child->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
                child->setCheckState(Qt::Checked);
                child->setData(qulonglong(f), kFrameRole);
                // The index is the position in m_imported[f], not the child's row. If frame 0
                // holds types 0, 1, 0, the children of type 0 carry indices 0 and 2, and the child
                // of type 1 carries 1.
                child->setData(qulonglong(i), kIndexRole);
                parent->appendRow(child);
            }
    }
    updateAnnotationsPreview();
    // What counts is whether there are frames, not annotations: a list of empty frames still hides
    // the layer's own.
    setViewAnnotationsVisible(m_imported.empty());
    signalAnnotationsChanged.emitSignal();
}

void AnnotationImport::updateAnnotationsPreview()
{
    const Project::AnnotationLayer *layer = project() ? project()->geometricAnnotations() : nullptr;
    if (layer && dataSet())
        m_annotationsPreview->setGeometricAnnotations(extractSelectedAnnotationsFromModel(),
                                                      layer->types(), dataSet()->image());
    else
        m_annotationsPreview->setGeometricAnnotations({}, {}, nullptr);
    m_context.displayAdapter.update();
}

// Keeps one entry per imported frame, even where nothing is ticked. Walking the tree by type
// changes the order within a frame: types 0, 1, 0 come out as original indices 0, 2, 1.
DataSet::AnnotationFrames AnnotationImport::extractSelectedAnnotationsFromModel() const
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

bool AnnotationImport::applyImportedAnnotations()
{
    DataSet::GeometricAnnotationData *layer
        = dataSet() ? dataSet()->geometricAnnotations() : nullptr;
    if (!layer)
        return false;
    DataSet::AnnotationFrames selected = extractSelectedAnnotationsFromModel();
    // The selection is as long as the imported list, so five imported frames are refused for a
    // layer of three even if nothing is ticked in the last two.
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
    // Unloading after the write disables a second apply, empties the preview and shows the layer's
    // annotations, now the imported ones, again.
    loadAnnotations({});
    return true;
}

void AnnotationImport::focusAnnotation(const QModelIndex &index)
{
    if (!index.isValid() || !dataSet() || !dataSet()->image())
        return;
    bool frameOk = false;
    bool indexOk = false;
    const auto f = index.data(kFrameRole).toULongLong(&frameOk);
    const auto i = index.data(kIndexRole).toULongLong(&indexOk);
    // Type rows carry neither role, so the conversions fail and choosing such a row moves nothing.
    if (!frameOk || !indexOk || f >= m_imported.size() || i >= m_imported[f].size())
        return;
    dataSet()->image()->selection().setFocus(int(f));
    const GeometricAnnotation &a = m_imported[f][i];
    // Landmarks are centred on themselves, boxes on their centre and lines on their midpoint: a
    // segment from (0, 0, 0) to (4, 2, 0) gives (2, 1, 0).
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    if (const auto *point = std::get_if<Eigen::Vector3d>(&a.geometry))
        centre = *point;
    else if (const auto *box = std::get_if<Geometry::AlignedBox>(&a.geometry))
        centre = box->center();
    else if (const auto *line = std::get_if<Geometry::LineSegment>(&a.geometry))
        centre = 0.5 * (line->start() + line->end());
    Seg::centerSliceViewsAt(m_context.displayAdapter, centre, nullptr, true, nullptr);
    m_context.displayAdapter.update();
}

// The callback is optional; without shared state or a function set in it, the call has no effect.
void AnnotationImport::setViewAnnotationsVisible(bool visible) const
{
    if (m_context.sharedState && m_context.sharedState->setGeometricAnnotationsVisible)
        m_context.sharedState->setGeometricAnnotationsVisible(visible);
}

}  // namespace Quarvex
