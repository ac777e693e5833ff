/*
 * Shows one frame's annotations as a two-level tree and translates between tree rows and positions
 * in the frame's list. setTypes() has to run first, since annotation rows hang under its type rows
 * and take their names from m_types. reset() then rebuilds the children, while appended() and
 * removed() adjust them one annotation at a time. The mapping counts annotations of equal type, so
 * it holds only while the rows and the list passed in are in step.
 */
#include "tools/geometric/AnnotationListModel.h"

#include <QImage>

#include <algorithm>
#include <functional>

namespace Quarvex {

namespace {

/// The size of a type's colour swatch.
constexpr int kSwatch = 48;

QString kindSuffix(GeometricAnnotationKind kind)
{
    const QString name = geometricAnnotationKindName(kind);
    return name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name);
}

}  // namespace

void AnnotationListModel::setTypes(const Types &types)
{
    clear();
    m_types = types;
    for (std::size_t t = 0; t < types.size(); ++t) {
        auto *row = new QStandardItem(types[t].name + kindSuffix(types[t].kind));
        row->setFlags(kTypeRowFlags);
        QImage swatch(kSwatch, kSwatch, QImage::Format_ARGB32);
        // Clamped because QColor::fromRgbF expects components from 0 to 1; a stored 1.2 becomes
        // 1.0.
        const Eigen::Vector4d c = types[t].color.cwiseMax(0.0).cwiseMin(1.0);
        swatch.fill(QColor::fromRgbF(c[0], c[1], c[2], c[3]));
        row->setData(swatch, Qt::DecorationRole);
        row->setData(QStringLiteral("Press %1").arg(t + 1), Qt::ToolTipRole);
        appendRow(row);
    }
}

// The caller must have checked `type`, which indexes m_types unchecked here. The new item has no
// owner until appendRow() hands it to its type row.
QStandardItem *AnnotationListModel::annotationRow(uint64_t type, int number) const
{
    auto *row = new QStandardItem(
        QStringLiteral("%1 #%2").arg(m_types[std::size_t(type)].name).arg(number));
    row->setFlags(kAnnotationRowFlags);
    return row;
}

void AnnotationListModel::reset(const Frame &frame)
{
    for (int t = 0; t < rowCount(); ++t)
        item(t)->removeRows(0, item(t)->rowCount());
    // One counter per type: types 0, 1, 0 in the list give #1 under type 0, #1 under type 1, then
    // #2 under type 0.
    std::vector<int> numbers(m_types.size(), 1);
    for (const GeometricAnnotation &a : frame)
        if (a.type < m_types.size() && int(a.type) < rowCount())
            item(int(a.type))->appendRow(annotationRow(a.type, numbers[a.type]++));
}

QModelIndex AnnotationListModel::appended(const GeometricAnnotation &added)
{
    if (added.type >= m_types.size() || int(added.type) >= rowCount())
        return {};
    QStandardItem *typeRow = item(int(added.type));
    QStandardItem *row = annotationRow(added.type, typeRow->rowCount() + 1);
    typeRow->appendRow(row);
    return row->index();
}

void AnnotationListModel::removed(const GeometricAnnotation &removed, std::size_t position,
                                  const Frame &frame)
{
    if (removed.type >= m_types.size() || int(removed.type) >= rowCount())
        return;
    int row = 0;
    // Entries before `position` are untouched by the removal, so counting the same type among them
    // gives the old row. With types 0, 1, 0, 0 and position 2 removed, one entry of type 0
    // precedes it, hence row 1.
    for (std::size_t i = 0; i < position && i < frame.size(); ++i)
        row += frame[i].type == removed.type ? 1 : 0;
    QStandardItem *typeRow = item(int(removed.type));
    if (row >= typeRow->rowCount())
        return;
    typeRow->removeRow(row);
    for (int r = 0; r < typeRow->rowCount(); ++r)
        typeRow->child(r)->setText(
            QStringLiteral("%1 #%2").arg(m_types[std::size_t(removed.type)].name).arg(r + 1));
}

std::optional<std::size_t> AnnotationListModel::position(const Frame &frame,
                                                         const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || !index.parent().isValid())
        return std::nullopt;
    const auto type = uint64_t(index.parent().row());
    // Counts down on entries of the matching type only, as && stops before the decrement
    // otherwise: row 1 of type 2 in a list of types 2, 0, 2 gives position 2.
    int before = index.row();
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (frame[i].type == type && before-- == 0)
            return i;
    return std::nullopt;
}

QModelIndex AnnotationListModel::indexOf(const Frame &frame, std::size_t position) const
{
    if (position >= frame.size())
        return {};
    const uint64_t type = frame[position].type;
    if (type >= m_types.size() || int(type) >= rowCount())
        return {};
    int row = 0;
    for (std::size_t i = 0; i < position; ++i)
        row += frame[i].type == type ? 1 : 0;
    return index(row, 0, index(int(type), 0));
}

std::optional<std::size_t> AnnotationListModel::typeOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    return std::size_t(index.parent().isValid() ? index.parent().row() : index.row());
}

std::optional<GeometricAnnotationKind>
AnnotationListModel::commonKind(const Frame &frame, const std::vector<std::size_t> &positions) const
{
    std::optional<GeometricAnnotationKind> kind;
    for (std::size_t p : positions) {
        if (p >= frame.size() || frame[p].type >= m_types.size())
            return std::nullopt;
        const GeometricAnnotationKind k = m_types[std::size_t(frame[p].type)].kind;
        if (kind && *kind != k)
            return std::nullopt;
        kind = k;
    }
    return kind;
}

std::vector<std::size_t> AnnotationListModel::typesOfKind(GeometricAnnotationKind kind) const
{
    std::vector<std::size_t> out;
    for (std::size_t t = 0; t < m_types.size(); ++t)
        if (m_types[t].kind == kind)
            out.push_back(t);
    return out;
}

AnnotationListModel::Frame
AnnotationListModel::withoutPositions(const Frame &frame, const std::vector<std::size_t> &positions)
{
    Frame out;
    out.reserve(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (std::find(positions.begin(), positions.end(), i) == positions.end())
            out.push_back(frame[i]);
    return out;
}

AnnotationListModel::Frame
AnnotationListModel::withType(const Frame &frame, std::vector<std::size_t> positions, uint64_t type)
{
    Frame out = frame;
    // Highest position first, so a swap never moves an entry that is still to be retyped. With
    // types A, A, B and positions 0 and 1 set to B, position 1 swaps with 2, then 0 with 1: the
    // old B comes first and the two retyped entries follow in their order.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    // A repeated position would otherwise retype the entry that the first swap had just brought
    // there.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::size_t last = out.size();
    for (std::size_t p : positions) {
        if (p >= out.size() || out[p].type == type)
            continue;
        if (last == 0)
            break;
        --last;
        std::swap(out[p], out[last]);
        out[last].type = type;
    }
    return out;
}

}  // namespace Quarvex
