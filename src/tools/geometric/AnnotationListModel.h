#pragma once

#include "dataset/GeometricAnnotation.h"
#include "dataset/GeometricAnnotationKind.h"
#include "dataset/ProjectLayers.h"

#include <QStandardItemModel>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

/// The list of the geometric-annotations tool: one top-level row per annotation type of the
/// active layer ("<name> (<kind>)", a swatch of its colour, the tooltip "Press <n>" naming the
/// digit key that selects it), and under each the annotations of that type in the shown
/// frame, in list order, named "<name> #<n>" with n counting that type from 1 as the renderers
/// do. Child row r of type row t stands for the (r + 1)-th annotation of type t in the frame's
/// list. Annotations whose type the layer definition lacks are not listed. GUI thread only.
class AnnotationListModel : public QStandardItemModel
{
public:
    using Frame = std::vector<GeometricAnnotation>;
    using Types = std::vector<ProjectLayers::GeometricAnnotationType>;

    /// Selectable and enabled; annotation rows also never have children.
    static constexpr Qt::ItemFlags kTypeRowFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    static constexpr Qt::ItemFlags kAnnotationRowFlags
        = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;

    AnnotationListModel() = default;

    /// One type row per type (the annotation rows go); an empty list leaves the model empty.
    void setTypes(const Types &types);
    const Types &types() const { return m_types; }
    /// Rebuilds every annotation row from the frame's list.
    void reset(const Frame &frame);
    /// The layer appended `added` to the shown frame: its row, appended under its type row, or
    /// an invalid index for an unknown type.
    QModelIndex appended(const GeometricAnnotation &added);
    /// The layer removed `removed` from position `position` of the shown frame (`frame` is
    /// the list after the removal): its row goes and the rows of its type are renumbered.
    void removed(const GeometricAnnotation &removed, std::size_t position, const Frame &frame);

    /// The list position an annotation row stands for; nothing for a type row or a row past
    /// the annotations of its type.
    std::optional<std::size_t> position(const Frame &frame, const QModelIndex &index) const;
    /// The row of the annotation at `position`; invalid when there is none or it is not listed.
    QModelIndex indexOf(const Frame &frame, std::size_t position) const;
    /// The type an index designates: its own row for a type row, its parent's for an
    /// annotation row.
    std::optional<std::size_t> typeOf(const QModelIndex &index) const;

    /// The kind every annotation at `positions` shares, if any (nothing for none selected or an
    /// unknown type).
    std::optional<GeometricAnnotationKind>
    commonKind(const Frame &frame, const std::vector<std::size_t> &positions) const;
    /// The types of `kind`, in the layer's order: what "Change Type" offers.
    std::vector<std::size_t> typesOfKind(GeometricAnnotationKind kind) const;

    /// The frame without the annotations at `positions`, the others in their order.
    static Frame withoutPositions(const Frame &frame, const std::vector<std::size_t> &positions);
    /// The frame with the annotations at `positions` given type `type`: each retyped one is
    /// swapped with the last entry not yet retyped, so they end up at the end of the list in
    /// their relative order and become the last-numbered of their new type.
    static Frame withType(const Frame &frame, std::vector<std::size_t> positions, uint64_t type);

private:
    QStandardItem *annotationRow(uint64_t type, int number) const;

    Types m_types;
};

}  // namespace Quarvex
