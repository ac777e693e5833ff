#pragma once

#include "tools/geometric/AnnotationListModel.h"
#include "tools/geometric/GeometricTarget.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QItemSelectionModel>

#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

/// The annotation list of the geometric-annotations tool: the model (type rows with the shown
/// frame's annotations under them) and its selection, which the page's tree view shows, kept in
/// step with the layer and its focus. One selected row stands for the active type and, for an
/// annotation row, for the focused annotation. GUI thread only.
class GeometricAnnotationList
{
public:
    /// The target and the centring switch (not owned) must outlive the list; `chooseType` makes
    /// a type active.
    GeometricAnnotationList(GeometricTarget &target, const Parameter<bool> &focusOnSelection,
                            std::function<void(unsigned)> chooseType);
    ~GeometricAnnotationList();
    GeometricAnnotationList(const GeometricAnnotationList &) = delete;
    GeometricAnnotationList &operator=(const GeometricAnnotationList &) = delete;

    AnnotationListModel &model() { return m_model; }
    QItemSelectionModel &selection() { return *m_selection; }

    /// The type rows of the active layer, the shown frame's rows, the active type's row
    /// selected (so no annotation is focused).
    void start();
    /// No rows, nothing selected.
    void stop();
    /// Rebuilds the annotation rows from the shown frame.
    void resetModel();
    /// Selects the top-level row `row`, when there is one.
    void selectTypeRow(int row);
    /// A selection of more than one row shrinks to the current row.
    void reduceSelection();
    /// The layer added an annotation to the shown frame: its row, selected.
    void added(const GeometricAnnotation &annotation);
    /// The layer removed the annotation at `position` of the shown frame.
    void removed(const GeometricAnnotation &annotation, uint64_t position);
    /// The layer's focus moved: its row is selected, or an annotation row no longer focused is
    /// let go.
    void focusChanged();

    /// List positions (shown frame) of the selected annotation rows, in selection order.
    std::vector<unsigned> selectedPositions() const;
    /// A row was activated (double click, Enter): without centring on selection, the views
    /// move to an annotation's centre.
    void activated(const QModelIndex &index);
    /// Deletes the selected annotations of the shown frame; the focus is cleared.
    void removeSelected();
    /// Gives `positions` the type `type`; they move to the end of the frame's list.
    void changeType(unsigned type, const std::vector<unsigned> &positions);
    /// The types "Change Type" offers for the selection: those of its one kind; none for a
    /// mixed or empty selection.
    std::vector<std::size_t> changeTypeChoices() const;
    /// Empties the shown frame (after the page asked).
    void clearFrame();

    /// An annotation added to the shown frame got its row (selected); the list shows its type
    /// row expanded.
    Signal<QModelIndex> signalAnnotationRowAdded;

private:
    void selectionChanged();
    void centerViewsOn(uint64_t position);

    GeometricTarget &m_target;
    const Parameter<bool> &m_focusOnSelection;
    std::function<void(unsigned)> m_chooseType;
    AnnotationListModel m_model;
    std::unique_ptr<QItemSelectionModel> m_selection;
};

}  // namespace Quarvex
