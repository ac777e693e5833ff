#pragma once

#include "common/ListEditorRows.h"

#include <Quarvex/Core/Signal.h>

#include <QWidget>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

/// Edits an ordered list of named, coloured rows in a table: "+" adds, names are edited in
/// place, a click on the swatch picks a colour, and each row has move-up, move-down and remove
/// buttons, within a minimum and a maximum row count. The rules live in ListEditorRows; this
/// widget mirrors them in the table. `changed` follows every edit and setRows().
class ListManipulator : public QWidget
{
    Q_OBJECT

public:
    using TableRow = ListEditorRows::Row;

    ListManipulator(const QString &namePrefix, const QString &title, unsigned int minimumRows,
                    unsigned int maximumRows, QWidget *parent = nullptr);

    std::vector<TableRow> rows() const { return m_rows.rows(); }
    /// Replaces all rows; emits `changed` once.
    void setRows(const std::vector<TableRow> &rows);
    /// Every row's index becomes its position; emits nothing.
    void bakeIndices();
    /// What "+" does: appends the default row and emits `changed` once.
    void addDefault();
    /// Appends one row; emits nothing.
    void addToTable(const QColor &color, const QString &name, std::optional<std::size_t> index);
    /// Refreshes the enabled state of "+" and of the remove buttons.
    void enableButtons();

    QTableWidget *table() const { return m_table; }

Q_SIGNALS:
    void changed();

private:
    enum Column { Position = 0, Swatch, Name, Up, Down, Remove, ColumnCount };

    void rebuildTable();
    /// Writes row `position` into the table; called inside the binding's reshape.
    void fillRow(int position);
    /// The enabled state of "+" and of the remove buttons, from the rows' limits.
    void showButtons();
    /// The current position of the row whose column-0 item is `positionItem`.
    static int positionOf(QTableWidgetItem *positionItem);
    void applyRowEdit(bool changedRows);
    void onItemChanged(QTableWidgetItem *item);
    void onCellClicked(int row, int column);

    ListEditorRows m_rows;
    /// Emitted when the rows' limits may have changed: the buttons show them again.
    Signal<> m_rowsChanged;
    QPushButton *m_add;
    QTableWidget *m_table;
    UI::SettingBinding *m_binding = nullptr;
};

}  // namespace Quarvex
