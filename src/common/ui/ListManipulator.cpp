/*
 * Mirrors a list of named, coloured rows in a table and turns clicks and edits into changes of
 * that list. The row object is changed first and the table is then written from it, either one row
 * at a time or by a full rebuild. Table writes run inside the binding's reshape(), which keeps
 * them from being taken for user edits and refreshes the button states afterwards. The position,
 * swatch and name items carry extra data that the handlers read back or that mirrors the row's
 * index.
 */
#include "common/ui/ListManipulator.h"

#include "VindraResources.h"
#include "common/ui/SettingBinding.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QColorDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

struct RowIcons
{
    QIcon up;
    QIcon down;
    QIcon remove;
};

// Made once, on first use.
const RowIcons &rowIcons()
{
    static const RowIcons icons = [] {
        Resources::init();
        return RowIcons{QtHelpers::generateMultiSizeIcon("IconArrowUp.png"),
                        QtHelpers::generateMultiSizeIcon("IconArrowDown.png"),
                        QtHelpers::generateMultiSizeIcon("IconClose.png")};
    }();
    return icons;
}

QIcon swatchIcon(const QColor &color)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(color);
    return QIcon(pixmap);
}

}  // namespace

ListManipulator::ListManipulator(const QString &namePrefix, const QString &title,
                                 unsigned int minimumRows, unsigned int maximumRows,
                                 QWidget *parent)
    : QWidget(parent)
    , m_rows(namePrefix, static_cast<int>(minimumRows), static_cast<int>(maximumRows))
    , m_add(nullptr)
    , m_table(nullptr)
{
    auto *layout = new QVBoxLayout(this);
    // An empty prefix leaves out the title label as well.
    if (!namePrefix.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("<b>") + title + QStringLiteral("</b>"), this));
    m_table = new QTableWidget(this);
    m_add = new QPushButton(QStringLiteral("+"), this);
    m_add->setObjectName(QStringLiteral("AddButton"));
    layout->addWidget(m_table);
    layout->addWidget(m_add);

    m_table->setColumnCount(ColumnCount);
    m_table->setShowGrid(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setMinimumSectionSize(0);
    m_table->horizontalHeader()->setSectionResizeMode(Swatch, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);
    for (int column : {Up, Down, Remove})
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The hidden column holds each row's position, which the row's buttons read when they are
    // clicked.
    m_table->setColumnHidden(Position, true);

    // The table shows the rows: what the widget writes into it goes through the binding's
    // reshape, so only the user's edits reach the rows.
    m_binding = new UI::SettingBinding(m_table, m_rowsChanged, [this] { showButtons(); });
    connect(m_table, &QTableWidget::itemChanged, m_binding, [this](QTableWidgetItem *item) {
        m_binding->controlChanged([&] { onItemChanged(item); });
    });
    connect(m_table, &QTableWidget::cellClicked, this, &ListManipulator::onCellClicked);
    connect(m_add, &QPushButton::clicked, this, &ListManipulator::addDefault);
}

void ListManipulator::setRows(const std::vector<TableRow> &rows)
{
    m_rows.setRows(rows);
    rebuildTable();
    Q_EMIT changed();
}

// Writes the positions into both the rows and the name items. setData() fires itemChanged, so
// without reshape() this would emit `changed` for each item.
void ListManipulator::bakeIndices()
{
    m_rows.bakeIndices();
    m_binding->reshape([this] {
        for (int p = 0; p < m_table->rowCount(); ++p)
            m_table->item(p, Name)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(p));
    });
}

void ListManipulator::addDefault()
{
    // If the rows refuse another default entry, the table stays as it is and nothing is emitted.
    if (!m_rows.addDefault())
        return;
    m_binding->reshape([this] { fillRow(m_rows.count() - 1); });
    Q_EMIT changed();
}

void ListManipulator::addToTable(const QColor &color, const QString &name,
                                 std::optional<std::size_t> index)
{
    // The row must be in m_rows before fillRow() reads it. With three rows present, the new one
    // gets position 3 and the table grows to four rows.
    m_rows.append({name, color, index});
    m_binding->reshape([this] { fillRow(m_rows.count() - 1); });
}

void ListManipulator::enableButtons()
{
    // The binding listens to this signal and answers by running showButtons() with user edits
    // suppressed.
    m_rowsChanged.emitSignal();
}

// Whether a row can be removed depends on the list as a whole, so every remove button gets the
// same state. A row that has no widget in that column is skipped.
void ListManipulator::showButtons()
{
    for (int p = 0; p < m_table->rowCount(); ++p) {
        if (QWidget *remove = m_table->cellWidget(p, Remove))
            remove->setEnabled(m_rows.canRemove());
    }
    m_add->setEnabled(m_rows.canAdd());
}

void ListManipulator::rebuildTable()
{
    m_binding->reshape([this] {
        // Dropping to zero rows deletes the old items and cell widgets, so fillRow() starts from
        // an empty table. The button states are refreshed once, after the last row.
        m_table->setRowCount(0);
        for (int p = 0; p < m_rows.count(); ++p)
            fillRow(p);
    });
}

void ListManipulator::fillRow(int position)
{
    const TableRow &row = m_rows.rows()[position];
    // Grows the table only when needed, so an existing row is overwritten in place. The table owns
    // the items and deletes the ones they replace.
    if (m_table->rowCount() <= position)
        m_table->setRowCount(position + 1);

    auto *positionItem = new QTableWidgetItem;
    positionItem->setFlags(Qt::NoItemFlags);
    positionItem->setData(Qt::DisplayRole, position);
    m_table->setItem(position, Position, positionItem);

    auto *swatch = new QTableWidgetItem(swatchIcon(row.color), QString());
    swatch->setData(Qt::UserRole, row.color);
    swatch->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(position, Swatch, swatch);

    auto *name = new QTableWidgetItem(row.name);
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    // A row without an index leaves this role unset, which keeps it distinct from index 0.
    if (row.index)
        name->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(*row.index));
    m_table->setItem(position, Name, name);

    const RowIcons &icons = rowIcons();
    const std::pair<Column, const QIcon *> buttons[]
        = {{Up, &icons.up}, {Down, &icons.down}, {Remove, &icons.remove}};
    for (const auto &[column, icon] : buttons) {
        auto *button = new QToolButton(m_table);
        button->setIcon(*icon);
        button->setAutoRaise(true);
        // Lambdas cannot capture structured bindings before C++20, so the column is copied into a
        // plain variable.
        const Column action = column;
        // The handler keeps the hidden item instead of a number and asks it for the position at
        // click time. A rebuild replaces item and button together.
        connect(button, &QToolButton::clicked, this, [this, positionItem, action] {
            const int p = positionOf(positionItem);
            if (action == Up)
                applyRowEdit(m_rows.moveUp(p));
            else if (action == Down)
                applyRowEdit(m_rows.moveDown(p));
            else
                applyRowEdit(m_rows.remove(p));
        });
        m_table->setCellWidget(position, column, button);
    }
}

int ListManipulator::positionOf(QTableWidgetItem *positionItem)
{
    return positionItem->data(Qt::DisplayRole).toInt();
}

// Moves and removals re-create the rows; the clicked button goes with a deferred delete.
void ListManipulator::applyRowEdit(bool changedRows)
{
    // An edit that changed nothing causes neither a rebuild nor a signal.
    if (!changedRows)
        return;
    rebuildTable();
    Q_EMIT changed();
}

// Reached only through controlChanged(), so writes made inside reshape() do not arrive here.
void ListManipulator::onItemChanged(QTableWidgetItem *item)
{
    if (item->column() == Name)
        m_rows.rename(item->row(), item->text());
    Q_EMIT changed();
}

void ListManipulator::onCellClicked(int row, int column)
{
    if (column != Swatch)
        return;
    QTableWidgetItem *swatch = m_table->item(row, Swatch);
    const QVariant stored = swatch->data(Qt::UserRole);
    const QColor current = stored.canConvert<QColor>() ? stored.value<QColor>() : QColor();
    const QString name = m_table->item(row, Name)->text();
    const QColor picked
        = QColorDialog::getColor(current, this, QStringLiteral("%1 color").arg(name));
    // Cancelling the colour dialog returns an invalid colour, and the row keeps its old one.
    if (!picked.isValid())
        return;
    m_rows.recolor(row, picked);
    // Both writes would fire itemChanged; inside reshape() they stay silent, so one pick emits
    // `changed` once.
    m_binding->reshape([&] {
        swatch->setData(Qt::UserRole, picked);
        swatch->setIcon(swatchIcon(picked));
    });
    Q_EMIT changed();
}

}  // namespace Quarvex
