/*
 * Runs the host program as a separate process and judges it by the report file it leaves. The
 * fixture writes a one-dataset project into a temporary directory and hands over the report path
 * in an environment variable, which a child process inherits. One test writes the workspace and
 * launches the program itself; the other triggers the menu entry of the database page. Both end by
 * comparing the same three report lines.
 */
#include "PluginTestSupport.h"
#include "common/VindraSettings.h"
#include "plugin/ProjectWrapper.h"
#include "project/HalvardWorkspace.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/Gallery.h"
#include "support/EventLoop.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

// A file that cannot be opened gives an empty list, so this can be polled before the report
// exists; a trailing newline adds no entry.
QStringList reportLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class HostShellProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/p", 1);
        report = QString::fromStdString(dir.path()) + "/report.txt";
        qputenv("QUARVEX_HOSTSHELL_REPORT", report.toUtf8());
    }
    void TearDown() override
    {
        // The environment belongs to the whole test process, so both variables are cleared here,
        // including the plug-in path that one test sets in its body.
        qunsetenv("QUARVEX_HOSTSHELL_REPORT");
        qunsetenv("QUARVEX_PLUGIN_PATH");
    }

    Testing::TemporaryDirectory dir;
    QString folder;
    QString report;
};

// The host program loads the plug-in from its folder and runs the application's workspace.
TEST_F(HostShellProcessTest, TheHostShellRunsTheApplicationsWorkspaceWithThePlugin)
{
    std::optional<QString> workspace;
    {
        Vindra::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder.toStdString()));
        workspace = writeHalvardWorkspace(
            buildHalvardWorkspace(*wrapper.project(), *wrapper.findData("Case 001"), true, {}));
    }
    ASSERT_TRUE(workspace);
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    shell.start(QStringLiteral(HOSTSHELL),
                {QStringLiteral("--plugins"), QStringLiteral(PLUGIN_DIR), *workspace});
    // False after 60 seconds without an exit, or if the program never started; the exit code is
    // read only once it has ended.
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(reportLines(report),
              (QStringList{"ok", "Case 001\timage", "Case 001 labels\tlabels"}));
    QFile::remove(*workspace);
}

// "Open in Quarvex Halvard" in the database page's dataset menu starts the configured host on
// the generated workspace.
TEST_F(HostShellProcessTest, OpenInTheHostApplicationFromTheDatabasePageStartsTheHostShell)
{
    // The menu entry builds the command line here, so the plug-in folder travels in the
    // environment instead of in a "--plugins" argument.
    qputenv("QUARVEX_PLUGIN_PATH", PLUGIN_DIR);
    {
        VindraSettings settings;
        settings.quarvexHalvardPath.setValue(HOSTSHELL);
    }
    Vindra::ProjectWrapper wrapper;
    ASSERT_TRUE(wrapper.load(folder.toStdString()));
    ProjectSortFilter sortFilter(*wrapper.project());
    ThumbnailLoader thumbnails(256, false);
    DatabaseView page(*wrapper.project(), sortFilter, thumbnails);
    sortFilter.setSelection({wrapper.findData("Case 001")});
    QAction *entry = nullptr;
    for (QAction *action :
         page.findChild<DatabaseView::Gallery *>(QStringLiteral("Gallery"))->actions())
        if (action->text() == "Open in Quarvex Halvard")
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    // The trigger does not wait for the host to exit, so the report is polled until its third line
    // is there.
    Testing::processEventsUntil([this] { return reportLines(report).size() >= 3; });
    EXPECT_EQ(reportLines(report),
              (QStringList{"ok", "Case 001\timage", "Case 001 labels\tlabels"}));
}

}  // namespace
}  // namespace Quarvex
