// Screenshots of the host shell with the plug-in: the segmentation panel on a project dataset
// after a brush stroke, the workspace database window with saved states, and the database
// browser's panel with the project's dataset gallery.
//     xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/plugin_screenshots OUT_FOLDER
#include "../PluginTestSupport.h"
#include "plugin/ui/DatabaseBrowser.h"
#include "plugin/ui/WorkspaceDatabase.h"
#include "project/ui/Gallery.h"
#include "support/Controls.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/HostShell/HostShell.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>

using namespace Quarvex;
using Quarvex::Testing::control;

namespace {

// Thumbnails load on their loaders' threads.
void settle(int milliseconds)
{
    // Turns the event loop for the whole time instead of sleeping, so that results from the loader
    // threads are delivered and painted. The 50 limits one pass, so settle(300) can overrun by
    // roughly that many milliseconds.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

// Returns 2 if the output folder cannot be opened and 1 if a step fails; pictures saved before
// that stay. One host serves all the steps, so each picture depends on the state the previous ones
// left.
int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    HostShell::applyTheme(application);
    Testing::ScreenshotFolder out(argc, argv, "plugin_screenshots");
    if (!out.isOpen())
        return 2;
    // Declared before the host, so it is destroyed after it and the folder outlives the windows
    // that use it.
    Testing::TemporaryDirectory dir;
    if (!PluginTesting::loadTessplug())
        return 1;
    const QString project
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/project", 3);

    MainWindowBase host;
    host.rebuildMenus();
    host.resize(1500, 900);
    host.show();
    // Builds in memory the tree a workspace file would hold. The step goes by its menu text, not
    // by the id KX.SegmentProjectData, and a workspace is the way to reach it because the menus
    // hide it.
    Properties tree("Workspace");
    Properties *step
        = tree.addSubProperties("Algorithms")->addSubProperties("Segment project data");
    step->setParam("Project path", project.toStdString());
    step->setParam("Data name", std::string("Case 002"));
    step->setParam("execute", false);
    Workspace workspace;
    workspace.loadFromProperties(tree);
    workspace.execute(host);
    // Comes after execute(), which opens the dataset and panel the stroke is painted in.
    PluginTesting::paintWithBrush(host, &host, 12.0, {12, 20}, {28, 32});
    out.save(&host, QStringLiteral("hostshell-segmentation-panel.png"), 10);

    auto io = FactoryRegistry::get().instantiateIoAlgorithm("KX.WorkspaceDatabaseIO", {});
    io->setLocation(dir.path() + "/workspaces");
    io->compute();
    // compute() hands back no window, so it is found by type among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<WorkspaceDatabase *>(widget)) {
            window->resize(1300, 800);
            // Both saves must succeed, as entries 0 and 1 are edited below: first the plain state,
            // then the replay.
            window->saveWorkspace(false);
            window->saveWorkspace(true);
            window->entries()[0]->name = QStringLiteral("Case 002 liver, first pass");
            window->entries()[0]->comment = QStringLiteral("Stroke across the upper lobe");
            window->entries()[1]->name = QStringLiteral("Case 002 liver, replay");
            window->entries()[0]->tags[0] = TagValue::fromBool(true);
            // A new database starts with three tag types, so index 2 is the last valid one.
            window->entries()[1]->tags[2] = TagValue::fromBool(true);
            // The edits went straight into the entries, so the list is rebuilt before the shot.
            // Selecting by pointer keeps the choice independent of the new sort order.
            window->refreshSortFilter();
            window->selectEntries({window->entries()[0].get()});
            settle(1500);
            out.save(window, QStringLiteral("workspace-database.png"), 80);
            // Closing writes the index, while the temporary folder still exists.
            window->close();
        }

    host.selectData({});
    if (!host.runAlgorithm("KX.DatabaseBrowser"))
        return 1;
    // The cast relies on the algorithm just started being the last in the host's list.
    auto *browserAlgorithm = static_cast<DatabaseBrowserAlgorithm *>(host.algorithms().back());
    auto *browser = dynamic_cast<DatabaseBrowserController *>(host.controllerOf(browserAlgorithm));
    if (!browser)
        return 1;
    browserAlgorithm->projectDirectory.setValue(project.toStdString());
    // The value was set on the algorithm, not typed into the panel, so the fields are brought up
    // to date before Compute is clicked.
    browser->refreshFields();
    control<QPushButton>(browser, "Compute")->click();
    // With the project directory set, the first click opens this window; the second, after a data
    // name is set, imports that dataset.
    auto *gallery = browser->findChild<QMainWindow *>(QStringLiteral("DatabaseWindow"));
    if (!gallery)
        return 1;
    settle(1500);
    out.save(&host, QStringLiteral("database-browser-panel.png"), 10);
    out.save(gallery, QStringLiteral("database-browser.png"), 80);

    // The browser imports a dataset into the host's data list; the generic parameter panel of
    // adding it to a project, the save labels panel and the workspace database's IO panel.
    browserAlgorithm->dataName.setValue("Case 001");
    browser->refreshFields();
    control<QPushButton>(browser, "Compute")->click();
    for (Algorithm *open : host.algorithms())
        host.removeAlgorithm(open);
    // Confirms that the import arrived, since the next line takes element 0.
    if (host.dataModel().size() == 0)
        return 1;
    host.selectData(DataList({host.dataModel().getAll().get(0)}));
    // Both run on the one selected dataset and stay open, so the last picture shows their panels
    // along with the IO panel.
    for (const char *id : {"KX.AddDataToProject", "KX.SaveLabels"})
        if (!host.runAlgorithm(id))
            return 1;
    host.selectData({});
    if (!host.runAlgorithm("KX.WorkspaceDatabaseIO"))
        return 1;
    settle(300);
    out.save(&host, QStringLiteral("hostshell-panels.png"), 10);
    return out.exitCode();
}
