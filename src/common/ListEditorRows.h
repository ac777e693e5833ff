#pragma once

#include <QColor>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Quarvex {

/// The ordered rows of the list editor and its rules (row limits, the "+" default, moves),
/// without any widget. Each edit returns whether it changed anything.
class ListEditorRows
{
public:
    struct Row
    {
        QString name;
        QColor color;
        /// The owner's identity of the row, carried through edits and moves; none for new rows.
        std::optional<std::size_t> index;

        bool operator==(const Row &other) const
        {
            return name == other.name && color == other.color && index == other.index;
        }
    };

    ListEditorRows(QString namePrefix, int minimumRows, int maximumRows);

    const std::vector<Row> &rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }

    void setRows(std::vector<Row> rows);
    void append(Row row);

    bool canAdd() const { return m_maximum > count(); }
    bool canRemove() const { return m_minimum < count(); }
    /// What "+" appends: "<prefix> <n+1>" in label colour n+1, no index (n = current count).
    Row defaultRow() const;
    /// Appends defaultRow() when another row is allowed.
    bool addDefault();

    bool moveUp(int position);
    bool moveDown(int position);
    bool remove(int position);
    bool rename(int position, const QString &name);
    bool recolor(int position, const QColor &color);
    /// Every row's index becomes its current position.
    void bakeIndices();

private:
    bool valid(int position) const { return position >= 0 && position < count(); }

    QString m_prefix;
    int m_minimum;
    int m_maximum;
    std::vector<Row> m_rows;
};

}  // namespace Quarvex
