/*
 * Edits an ordered list of named, coloured rows by position, refusing positions outside the list.
 * The row limits bind only addDefault and remove; setRows and append store what they are given. A
 * row carries its index through moves and removals until bakeIndices overwrites it.
 */
#include "common/ListEditorRows.h"

#include "common/Utils.h"

#include <utility>

namespace Quarvex {

ListEditorRows::ListEditorRows(QString namePrefix, int minimumRows, int maximumRows)
    : m_prefix(std::move(namePrefix))
    , m_minimum(minimumRows)
    , m_maximum(maximumRows)
{
}

void ListEditorRows::setRows(std::vector<Row> rows)
{
    m_rows = std::move(rows);
}

void ListEditorRows::append(Row row)
{
    m_rows.push_back(std::move(row));
}

ListEditorRows::Row ListEditorRows::defaultRow() const
{
    const std::vector<Eigen::Vector4d> &table = Utils::colors();
    // The count plus one picks the colour and wraps at the table's end: with 8 colours, 2 rows
    // give entry 3 and 7 rows give entry 0.
    const std::size_t entry = (m_rows.size() + 1) % table.size();
    const Eigen::Vector4d &c = table[entry];
    return {QStringLiteral("%1 %2").arg(m_prefix).arg(m_rows.size() + 1),
            QColor::fromRgbF(c[0], c[1], c[2], 1.0), std::nullopt};
}

bool ListEditorRows::addDefault()
{
    if (!canAdd())
        return false;
    m_rows.push_back(defaultRow());
    return true;
}

bool ListEditorRows::moveUp(int position)
{
    if (!valid(position) || position == 0)
        return false;
    std::swap(m_rows[position - 1], m_rows[position]);
    return true;
}

bool ListEditorRows::moveDown(int position)
{
    if (!valid(position) || position == count() - 1)
        return false;
    std::swap(m_rows[position], m_rows[position + 1]);
    return true;
}

bool ListEditorRows::remove(int position)
{
    if (!valid(position) || !canRemove())
        return false;
    // Later rows shift down one position but keep their index.
    m_rows.erase(m_rows.begin() + position);
    return true;
}

bool ListEditorRows::rename(int position, const QString &name)
{
    if (!valid(position) || m_rows[position].name == name)
        return false;
    m_rows[position].name = name;
    return true;
}

bool ListEditorRows::recolor(int position, const QColor &color)
{
    if (!valid(position) || !color.isValid())
        return false;
    m_rows[position].color = color;
    return true;
}

// The old identities are lost here: rows with indices 2, none, 0 end up with 0, 1, 2.
void ListEditorRows::bakeIndices()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].index = i;
}

}  // namespace Quarvex
