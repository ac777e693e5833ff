/*
 * Checks a bounded list of named, coloured rows, each with an optional index. The tests rely on
 * the returned flags: an edit that is refused or changes nothing returns false. Default rows take
 * their colour from the table in Utils, which the helper converts for comparison. Indices belong
 * to rows and move with them until they are baked into positions.
 */
#include "common/ListEditorRows.h"

#include "common/Utils.h"

#include <gtest/gtest.h>

using namespace Quarvex;
using Row = ListEditorRows::Row;

namespace {

// Alpha is fixed at 1.0 instead of being read from the table, so expected colours are opaque for
// any entry.
QColor tableColor(std::size_t entry)
{
    const Eigen::Vector4d &c = Utils::colors()[entry];
    return QColor::fromRgbF(c[0], c[1], c[2], 1.0);
}

TEST(ListEditorRows, LimitsDecideAddAndRemove)
{
    ListEditorRows rows(QStringLiteral("Tag"), 0, 20);
    EXPECT_TRUE(rows.canAdd());
    EXPECT_FALSE(rows.canRemove());
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(rows.addDefault());
    EXPECT_FALSE(rows.canAdd());
    EXPECT_FALSE(rows.addDefault());
    EXPECT_EQ(rows.count(), 20);

    ListEditorRows atLeastOne(QStringLiteral("Tag"), 1, 5);
    atLeastOne.addDefault();
    // One row is already the minimum here, so a removal that would leave zero rows is refused.
    EXPECT_FALSE(atLeastOne.canRemove());
    EXPECT_FALSE(atLeastOne.remove(0));
    EXPECT_EQ(atLeastOne.count(), 1);
}

TEST(ListEditorRows, DefaultRowIsPrefixAndNextColourWithoutIndex)
{
    ListEditorRows rows(QStringLiteral("Tag"), 0, 20);
    rows.setRows({{QStringLiteral("a"), Qt::red, 4}, {QStringLiteral("b"), Qt::blue, {}}});
    ASSERT_TRUE(rows.addDefault());
    // Two rows exist, so the new one is the third: name "Tag 3" and table entry 3. Its index stays
    // empty although row "a" carries 4.
    EXPECT_EQ(rows.rows().back(), (Row{QStringLiteral("Tag 3"), tableColor(3), std::nullopt}));
}

TEST(ListEditorRows, MovesAtTheEndsChangeNothingAndIndicesTravelWithRows)
{
    ListEditorRows rows(QStringLiteral("Tag"), 0, 20);
    const std::vector<Row> start = {{QStringLiteral("a"), Qt::red, 7},
                                    {QStringLiteral("b"), Qt::green, std::nullopt},
                                    {QStringLiteral("c"), Qt::blue, 2}};
    rows.setRows(start);
    EXPECT_FALSE(rows.moveUp(0));
    EXPECT_FALSE(rows.moveDown(2));
    // Position 3 is one past the last of three rows; it is refused rather than clamped.
    EXPECT_FALSE(rows.moveUp(3));
    EXPECT_EQ(rows.rows(), start);

    // The order a, b, c becomes b, a, c here, and the next move lifts c above a.
    EXPECT_TRUE(rows.moveDown(0));
    EXPECT_TRUE(rows.moveUp(2));
    // b, c, a
    EXPECT_EQ(rows.rows()[0].index, std::nullopt);
    EXPECT_EQ(rows.rows()[1].index, std::optional<std::size_t>(2));
    EXPECT_EQ(rows.rows()[2].index, std::optional<std::size_t>(7));

    // Baking overwrites indices that were already set: empty, 2, 7 becomes 0, 1, 2.
    rows.bakeIndices();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rows.rows()[i].index, std::optional<std::size_t>(i));
}

TEST(ListEditorRows, RenameAndRecolorReportWhetherAnythingChanged)
{
    ListEditorRows rows(QStringLiteral("Tag"), 0, 20);
    rows.setRows({{QStringLiteral("a"), Qt::red, {}}});
    EXPECT_FALSE(rows.rename(0, QStringLiteral("a")));
    EXPECT_TRUE(rows.rename(0, QStringLiteral("liver")));
    // A default-constructed QColor is invalid and must not replace the row's red.
    EXPECT_FALSE(rows.recolor(0, QColor()));
    EXPECT_TRUE(rows.recolor(0, Qt::cyan));
    EXPECT_FALSE(rows.rename(1, QStringLiteral("x")));
    EXPECT_EQ(rows.rows()[0], (Row{QStringLiteral("liver"), QColor(Qt::cyan), std::nullopt}));
}

}  // namespace
