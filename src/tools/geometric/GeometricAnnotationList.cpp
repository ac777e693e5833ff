/*
 * Translates in both directions between the rows selected in the annotation list and the layer's
 * focus. A selection change runs selectionChanged(), which picks the type, sets or clears the
 * layer's focus and may centre the slice views; a focus change comes back through focusChanged(),
 * which selects the matching row. Edits are written to the layer as a whole new frame list, and
 * the owner reports the layer's additions, removals and resets back through added(), removed() and
 * resetModel(). Rows are turned into list positions against the shown frame at the moment of use,
 * so no position is stored here.
 */
#include "tools/geometric/GeometricAnnotationList.h"

#include "dataset/DataSetGeometricAnnotationData.h"

#include <Quarvex/Views/Display.h>

#include <algorithm>
#include <variant>

namespace Quarvex {

namespace {

/// The centre of an annotation: its point, its box's centre or its line's middle.
Eigen::Vector3d centerOf(const GeometricAnnotation &a)
{
    if (const auto *p = std::get_if<Eigen::Vector3d>(&a.geometry))
        return *p;
    if (const auto *b = std::get_if<Geometry::AlignedBox>(&a.geometry))
        return (b->min + b->max) * 0.5;
    // The geometry must be a line segment by now; std::get throws for any other alternative.
    const auto &l = std::get<Geometry::LineSegment>(a.geometry);
    return (l.start() + l.end()) * 0.5;
}

}  // namespace

GeometricAnnotationList::GeometricAnnotationList(GeometricTarget &target,
                                                 const Parameter<bool> &focusOnSelection,
                                                 std::function<void(unsigned)> chooseType)
    : m_target(target)
    , m_focusOnSelection(focusOnSelection)
    , m_chooseType(std::move(chooseType))
    , m_selection(std::make_unique<QItemSelectionModel>(&m_model))
{
    // The selection model is also the context object, so the connection ends with it and the
    // lambda cannot run on a destroyed list.
    QObject::connect(m_selection.get(), &QItemSelectionModel::selectionChanged, m_selection.get(),
                     [this] { selectionChanged(); });
}

GeometricAnnotationList::~GeometricAnnotationList()
{
    // The selection model goes before the model it watches.
    m_selection.reset();
}

void GeometricAnnotationList::start()
{
    if (const auto *types = m_target.types())
        m_model.setTypes(*types);
    resetModel();
    // Selecting the row runs selectionChanged(), which does nothing unless the target is already
    // active; the tool therefore sets that flag before it calls start().
    selectTypeRow(int(m_target.activeType));
}

void GeometricAnnotationList::stop()
{
    // Emptying a non-empty selection clears the layer's focus through selectionChanged(), as long
    // as the target is still active.
    m_selection->clear();
    m_model.setTypes({});
}

void GeometricAnnotationList::resetModel()
{
    m_model.reset(m_target.frameAnnotations());
}

void GeometricAnnotationList::selectTypeRow(int row)
{
    // Digit keys can ask for a row that does not exist: with three types, row 8 fails the test and
    // the selection stays as it was.
    if (row >= 0 && row < m_model.rowCount())
        m_selection->select(m_model.index(row, 0), QItemSelectionModel::ClearAndSelect);
}

void GeometricAnnotationList::added(const GeometricAnnotation &annotation)
{
    const QModelIndex row = m_model.appended(annotation);
    if (!row.isValid())
        return;
    // The signal goes out before the selection, so listeners can expand the type row before the
    // new row is selected and focused.
    signalAnnotationRowAdded.emitSignal(row);
    m_selection->select(row, QItemSelectionModel::ClearAndSelect);
}

void GeometricAnnotationList::removed(const GeometricAnnotation &annotation, uint64_t position)
{
    m_model.removed(annotation, std::size_t(position), m_target.frameAnnotations());
}

std::vector<unsigned> GeometricAnnotationList::selectedPositions() const
{
    std::vector<unsigned> out;
    const auto &annotations = m_target.frameAnnotations();
    // A selected type row has no list position and is skipped, so the result can be shorter than
    // the selection.
    for (const QModelIndex &index : m_selection->selectedIndexes())
        if (const auto position = m_model.position(annotations, index))
            out.push_back(unsigned(*position));
    return out;
}

void GeometricAnnotationList::reduceSelection()
{
    // The current row need not be one of the selected rows; it becomes the selected one either
    // way. The change runs selectionChanged() with a single row, which then sets type and focus.
    if (m_selection->selectedIndexes().size() > 1)
        m_selection->select(m_selection->currentIndex(), QItemSelectionModel::ClearAndSelect);
}

void GeometricAnnotationList::selectionChanged()
{
    // A multiple selection changes neither the active type nor the focus; what one selected row
    // stands for is the same however the selection came to hold it alone.
    const QModelIndexList indexes = m_selection->selectedIndexes();
    DataSet::GeometricAnnotationData *l = m_target.layer();
    if (indexes.size() > 1 || !m_target.active || !l)
        return;
    if (indexes.isEmpty()) {
        l->clearFocus();
        return;
    }
    const QModelIndex index = indexes.front();
    // Done for type rows and annotation rows alike, so choosing an annotation also makes its type
    // the active one.
    if (const auto type = m_model.typeOf(index))
        m_chooseType(unsigned(*type));
    const auto position = m_model.position(m_target.frameAnnotations(), index);
    // A type row stands for no annotation, so choosing it drops the focus.
    if (!position) {
        l->clearFocus();
        return;
    }
    // If the layer signals this focus, focusChanged() selects the same row again; Qt reports no
    // change for that, which ends the exchange. A refused focus skips the centring and the redraw.
    if (!l->setFocus(m_target.frame(), *position))
        return;
    // While an annotation is being placed the views stay where they are, so the slices do not move
    // between clicks.
    if (m_focusOnSelection && !m_target.placing)
        centerViewsOn(*position);
    m_target.display.update();
}

void GeometricAnnotationList::centerViewsOn(uint64_t position)
{
    const auto &annotations = m_target.frameAnnotations();
    if (position < annotations.size())
        Seg::centerSliceViewsAt(m_target.display, centerOf(annotations[position]), nullptr, true);
}

void GeometricAnnotationList::activated(const QModelIndex &index)
{
    // With centring on selection switched on, selecting the row has already moved the views.
    if (m_focusOnSelection || !m_target.layer())
        return;
    if (const auto position = m_model.position(m_target.frameAnnotations(), index))
        centerViewsOn(*position);
}

void GeometricAnnotationList::focusChanged()
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    const auto focus = l ? l->focus() : std::nullopt;
    const auto &annotations = m_target.frameAnnotations();
    // The focus is a pair of frame and list position; one on another frame has no row here and is
    // treated like no focus.
    if (focus && focus->first == m_target.frame()) {
        // The focus may name a position the shown list does not have, such as 3 in a list of
        // three; the selection is then left alone.
        if (focus->second >= annotations.size())
            return;
        const QModelIndex row = m_model.indexOf(annotations, focus->second);
        if (row.isValid())
            m_selection->select(row, QItemSelectionModel::ClearAndSelect);
        return;
    }
    // Rows with a parent are annotation rows. A selection of type rows alone survives the loss of
    // the focus, so the active type's row stays selected.
    const QModelIndexList selected = m_selection->selectedIndexes();
    if (std::any_of(selected.begin(), selected.end(),
                    [](const QModelIndex &i) { return i.parent().isValid(); }))
        m_selection->clearSelection();
}

void GeometricAnnotationList::removeSelected()
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    if (!l)
        return;
    // The positions index the present list, so they are collected before the frame's data is
    // replaced.
    const auto positions = selectedPositions();
    std::vector<std::size_t> ids(positions.begin(), positions.end());
    // The remaining annotations are written in one step, so no position shifts during the
    // deletion: removing 1 and 3 of five keeps 0, 2 and 4.
    l->setFrameData(m_target.frame(),
                    AnnotationListModel::withoutPositions(m_target.frameAnnotations(), ids));
    l->clearFocus();
    m_target.display.update();
}

void GeometricAnnotationList::changeType(unsigned type, const std::vector<unsigned> &positions)
{
    DataSet::GeometricAnnotationData *l = m_target.layer();
    // A type index the layer does not define leaves the frame untouched.
    if (!l || !m_target.typeAt(type))
        return;
    std::vector<std::size_t> ids(positions.begin(), positions.end());
    l->setFrameData(m_target.frame(),
                    AnnotationListModel::withType(m_target.frameAnnotations(), ids, type));
    m_target.display.update();
}

std::vector<std::size_t> GeometricAnnotationList::changeTypeChoices() const
{
    const auto positions = selectedPositions();
    const auto kind = m_model.commonKind(
        m_target.frameAnnotations(), std::vector<std::size_t>(positions.begin(), positions.end()));
    // Without one common kind there is nothing to offer, and the empty vector says so.
    return kind ? m_model.typesOfKind(*kind) : std::vector<std::size_t>();
}

void GeometricAnnotationList::clearFrame()
{
    if (DataSet::GeometricAnnotationData *l = m_target.layer()) {
        l->clear(m_target.frame());
        m_target.display.update();
    }
}

}  // namespace Quarvex
