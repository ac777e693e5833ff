/*
 * Checks the list of recent projects, which holds pairs of name and path with the newest first and
 * is kept in QSettings. The tests change it through the public functions and compare the whole
 * list afterwards; two of them also open the settings directly to see what was stored. Since the
 * stored list outlives a test, the fixture clears it before each one.
 */
#include "project_format/RecentProjects.h"

#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::ProjectHelpers;

namespace {

using List = std::vector<RecentProject>;

RecentProject entry(const char *name, const char *path)
{
    return {QString::fromUtf8(name), QString::fromUtf8(path)};
}

class RecentProjects : public ::testing::Test
{
protected:
    void SetUp() override { clearRecent(); }

    // Pushes the entries from last to first, because each push lands at the front: for {A, B} it
    // pushes B, then A. Two equal entries would be merged by the push, and the closing assertion
    // would report that the list was not built as asked.
    static void store(const List &list)
    {
        clearRecent();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            pushToRecentFront(it->first, it->second);
        ASSERT_EQ(recentProjects(), list);
    }
};

TEST_F(RecentProjects, PushMovesAnEqualEntryToTheFront)
{
    struct Row
    {
        const char *name;
        List before;
        RecentProject pushed;
        List after;
    };
    // An entry is equal only if both name and path match, with case respected. The second row
    // moves its entry up without leaving the old one behind; the third keeps two names for one
    // path.
    const Row rows[] = {
        {"IntoEmptyList", {}, entry("A", "/p"), {entry("A", "/p")}},
        {"ExistingEntryMovesUp",
         {entry("B", "/q"), entry("A", "/p"), entry("C", "/r")},
         entry("A", "/p"),
         {entry("A", "/p"), entry("B", "/q"), entry("C", "/r")}},
        {"SameLocationOtherNameIsASecondEntry",
         {entry("A", "/p")},
         entry("A2", "/p"),
         {entry("A2", "/p"), entry("A", "/p")}},
        {"ComparisonIsCaseSensitive",
         {entry("a", "/p")},
         entry("A", "/p"),
         {entry("A", "/p"), entry("a", "/p")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        store(row.before);
        pushToRecentFront(row.pushed.first, row.pushed.second);
        EXPECT_EQ(recentProjects(), row.after);
    }
}

TEST_F(RecentProjects, PushingTheFirstEntryWritesNothing)
{
    store({entry("A", "/p"), entry("B", "/q")});
    // A second view on the same settings, opened with the organisation and application names under
    // which the list is stored.
    QSettings settings(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
    // A marker beyond the stored size is only dropped when the list is written again.
    settings.setValue(QStringLiteral("recentProjects/7/name"), QStringLiteral("marker"));
    // Writes the marker out before the push, so that the push meets it in the stored settings.
    settings.sync();
    pushToRecentFront(QStringLiteral("A"), QStringLiteral("/p"));
    // A fresh object is used so that the value comes from the stored settings rather than from
    // pending changes of the first one.
    QSettings reread(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
    EXPECT_EQ(reread.value(QStringLiteral("recentProjects/7/name")).toString(), "marker");
    EXPECT_EQ(recentProjects(), (List{entry("A", "/p"), entry("B", "/q")}));
}

// Entries are looked up by path alone, from the front. After the first "/p" entry has moved to
// "/moved", "A2" is the first one left at "/p", which is why the removal takes it and not the
// renamed entry.
TEST_F(RecentProjects, RenameMoveAndRemoveChangeOnlyTheFirstEntryOfALocation)
{
    store({entry("A", "/p"), entry("B", "/q"), entry("A2", "/p")});
    projectRenamed(QStringLiteral("/p"), QStringLiteral("Renamed"));
    EXPECT_EQ(recentProjects(),
              (List{entry("Renamed", "/p"), entry("B", "/q"), entry("A2", "/p")}));
    projectMoved(QStringLiteral("/p"), QStringLiteral("/moved"));
    EXPECT_EQ(recentProjects(),
              (List{entry("Renamed", "/moved"), entry("B", "/q"), entry("A2", "/p")}));
    removeFromRecent(QStringLiteral("/p"));
    EXPECT_EQ(recentProjects(), (List{entry("Renamed", "/moved"), entry("B", "/q")}));

    // A path that is not in the list leaves it as it is: nothing is added and no error is raised.
    const List unchanged = recentProjects();
    projectRenamed(QStringLiteral("/nowhere"), QStringLiteral("X"));
    projectMoved(QStringLiteral("/nowhere"), QStringLiteral("/x"));
    removeFromRecent(QStringLiteral("/nowhere"));
    EXPECT_EQ(recentProjects(), unchanged);
}

TEST_F(RecentProjects, RemovingTheOnlyEntryLeavesAnEmptyList)
{
    store({entry("A", "/p")});
    removeFromRecent(QStringLiteral("/p"));
    EXPECT_TRUE(recentProjects().empty());
}

TEST_F(RecentProjects, ListHasNoLimitAndIsStoredUnderTheApplicationsSettings)
{
    // The last push, number 39, ends up in front and number 0 at the back, so a cut at either end
    // would show.
    for (int i = 0; i < 40; ++i)
        pushToRecentFront(QString::number(i), QStringLiteral("/p%1").arg(i));
    const List list = recentProjects();
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front(), entry("39", "/p39"));
    EXPECT_EQ(list.back(), entry("0", "/p0"));

    QSettings settings(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
    EXPECT_EQ(settings.value(QStringLiteral("recentProjects/size")).toInt(), 40);
    // QSettings arrays count from 1, so index 1 is the front of the list.
    EXPECT_EQ(settings.value(QStringLiteral("recentProjects/1/path")).toString(), "/p39");
}

}  // namespace
