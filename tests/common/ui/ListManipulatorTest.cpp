/*
 * Drives ListManipulator the way a user does, through its add button, the buttons in its rows,
 * edits in the table and the colour dialog, and compares rows(), the table items and the number of
 * changed signals. In the table, column 0 holds the row's position, column 1 its colour and column
 * 2 its name, with the optional index stored beside the name under Qt::UserRole. That index
 * belongs to the row and travels with it, whereas the position follows the order. The minimum and
 * maximum given to the constructor decide when removing and adding are disabled.
 */
#include "common/ui/ListManipulator.h"

#include "common/Utils.h"
#include "support/Controls.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QColorDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Quarvex;
using Quarvex::Testing::control;
using Testing::ModalResponder;
using Row = ListManipulator::TableRow;

namespace {

// Looks the button up afresh on each call, so tests need not care whether the table keeps or
// replaces its cell widgets after a change. Gives null if the cell holds no tool button.
QToolButton *rowButton(ListManipulator &list, int row, int column)
{
    return qobject_cast<QToolButton *>(list.table()->cellWidget(row, column));
}

// Columns of the three tool buttons, after position, colour and name.
constexpr int kUp = 3, kDown = 4, kRemove = 5;

TEST(ListManipulator, PlusAddsTheDefaultRowUntilTheMaximum)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
    QSignalSpy changed(&list, &ListManipulator::changed);
    EXPECT_TRUE(control<QPushButton>(list, "AddButton")->isEnabled());
    control<QPushButton>(list, "AddButton")->click();
    control<QPushButton>(list, "AddButton")->click();
    control<QPushButton>(list, "AddButton")->click();
    EXPECT_EQ(changed.count(), 3);
    const Row third = list.rows()[2];
    EXPECT_EQ(third.name, QStringLiteral("Tag 3"));
    // The third row sits at position 2 but takes colour 3, so the colour's place in the table
    // agrees with the number in "Tag 3".
    const Eigen::Vector4d &c = Utils::colors()[3];
    EXPECT_EQ(third.color, QColor::fromRgbF(c[0], c[1], c[2], 1.0));
    EXPECT_FALSE(third.index.has_value());
    EXPECT_EQ(list.table()->item(2, 2)->text(), QStringLiteral("Tag 3"));

    // Three rows exist already; 17 more clicks bring the list to its maximum of 20.
    for (int i = 3; i < 20; ++i)
        control<QPushButton>(list, "AddButton")->click();
    EXPECT_FALSE(control<QPushButton>(list, "AddButton")->isEnabled());
    EXPECT_EQ(list.table()->rowCount(), 20);
}

TEST(ListManipulator, RemoveIsDisabledAtTheMinimum)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 1, 20);
    list.setRows({{QStringLiteral("only"), Qt::red, {}}});
    EXPECT_FALSE(rowButton(list, 0, kRemove)->isEnabled());
    // With two rows and a minimum of one, a row can be spared again.
    list.addDefault();
    EXPECT_TRUE(rowButton(list, 0, kRemove)->isEnabled());
}

TEST(ListManipulator, MovesAndRemovalsEmitOnceAndNothingAtTheEnds)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
    list.setRows({{QStringLiteral("a"), Qt::red, 7},
                  {QStringLiteral("b"), Qt::green, {}},
                  {QStringLiteral("c"), Qt::blue, 2}});
    QSignalSpy changed(&list, &ListManipulator::changed);
    // Up on the first row and down on the last have nowhere to go, so they must not announce a
    // change.
    rowButton(list, 0, kUp)->click();
    rowButton(list, 2, kDown)->click();
    EXPECT_EQ(changed.count(), 0);

    rowButton(list, 0, kDown)->click();  // b, a, c
    EXPECT_EQ(changed.count(), 1);
    // Row 2 is still c, as only the first two rows were swapped.
    rowButton(list, 2, kRemove)->click();  // b, a
    EXPECT_EQ(changed.count(), 2);
    const std::vector<Row> rows = list.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, QStringLiteral("b"));
    EXPECT_EQ(rows[1].name, QStringLiteral("a"));
    // Row a kept its index 7 through the move, while its position column now reads 1, counted from
    // 0.
    EXPECT_EQ(rows[1].index, std::optional<std::size_t>(7));
    EXPECT_EQ(list.table()->item(1, 0)->data(Qt::DisplayRole).toInt(), 1);
}

TEST(ListManipulator, SetRowsKeepsIndicesAndBakeIndicesRenumbersSilently)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
    QSignalSpy changed(&list, &ListManipulator::changed);
    list.setRows({{QStringLiteral("a"), Qt::red, 7},
                  {QStringLiteral("b"), Qt::green, {}},
                  {QStringLiteral("c"), Qt::blue, 2}});
    // Three rows set in one call announce one change, not one for each row.
    EXPECT_EQ(changed.count(), 1);
    std::vector<Row> rows = list.rows();
    EXPECT_EQ(rows[0].index, std::optional<std::size_t>(7));
    EXPECT_EQ(rows[1].index, std::nullopt);
    EXPECT_EQ(rows[2].index, std::optional<std::size_t>(2));
    EXPECT_EQ(list.table()->item(0, 2)->data(Qt::UserRole).toULongLong(), 7u);

    // Indices 7, none and 2 become 0, 1 and 2, the rows' present positions, and the count of
    // changed signals stays at 1.
    list.bakeIndices();
    EXPECT_EQ(changed.count(), 1);
    rows = list.rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].index, std::optional<std::size_t>(i));
    EXPECT_EQ(list.table()->item(1, 2)->data(Qt::UserRole).toULongLong(), 1u);
}

TEST(ListManipulator, RenamingInTheTableEmitsChanged)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
    list.setRows({{QStringLiteral("a"), Qt::red, {}}});
    QSignalSpy changed(&list, &ListManipulator::changed);
    // Setting the item's text reaches the list through the table's own change signal, as typing in
    // the cell would.
    list.table()->item(0, 2)->setText(QStringLiteral("Liver"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.rows()[0].name, QStringLiteral("Liver"));
}

TEST(ListManipulator, ColourDialogCancelChangesNothingAndAcceptRecolours)
{
    ListManipulator list(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
    list.setRows({{QStringLiteral("Liver"), QColor(Qt::red), {}}});
    QSignalSpy changed(&list, &ListManipulator::changed);

    // The dialog's title is made from the row's name, which is how the responder finds it.
    ModalResponder::instance()->reject(QStringLiteral("Liver color"));
    Q_EMIT list.table()->cellClicked(0, 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(list.rows()[0].color, QColor(Qt::red));

    // The dialog starts at the row's colour; choose another before accepting.
    QTimer::singleShot(0, &list, [] {
        if (auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget()))
            dialog->setCurrentColor(Qt::green);
    });
    ModalResponder::instance()->accept(QStringLiteral("Liver color"));
    Q_EMIT list.table()->cellClicked(0, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.rows()[0].color, QColor(Qt::green));
    EXPECT_EQ(list.table()->item(0, 1)->data(Qt::UserRole).value<QColor>(), QColor(Qt::green));

    Q_EMIT list.table()->cellClicked(0, 2);  // other columns open nothing
    // Still two boxes, the cancelled one and the accepted one, so the click in the name column
    // opened none.
    EXPECT_EQ(ModalResponder::instance()->seen().size(), 2u);
}

}  // namespace
