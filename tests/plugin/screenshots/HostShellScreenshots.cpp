// Screenshots of the host shell with the plug-in: the segmentation panel on a project dataset
// after a brush stroke, and the workspace database window with saved states.
//     xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/plugin_screenshots OUT_FOLDER
#include "../PluginTestSupport.h"
#include "plugin/ui/WorkspaceDatabase.h"
#include "project/ui/Gallery.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/HostShell.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QMouseEvent>

using namespace Quarvex;

namespace {

void stroke(MainWindowBase &host, QPoint from, QPoint to)
{
    QWidget *canvas = host.displayWidget()->canvas();
    const auto at = [canvas](QPoint p) {
        return QPoint(canvas->width() * p.x() / 100, canvas->height() * p.y() / 100);
    };
    QMouseEvent press(QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    for (int i = 1; i <= 10; ++i) {
        QMouseEvent move(QEvent::MouseMove, at(from + (to - from) * i / 10), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(canvas, &release);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    HostShell::applyTheme(application);
    Testing::ScreenshotFolder out(argc, argv, "plugin_screenshots");
    if (!out.isOpen())
        return 2;
    Testing::TemporaryDirectory dir;
    if (!PluginTesting::loadTessplug())
        return 1;
    const QString project
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/project", 3);

    MainWindowBase host;
    host.rebuildMenus();
    host.resize(1500, 900);
    host.show();
    Properties tree("Workspace");
    Properties *step
        = tree.addSubProperties("Algorithms")->addSubProperties("Segment project data");
    step->setParam("Project path", project.toStdString());
    step->setParam("Data name", std::string("Case 002"));
    step->setParam("execute", false);
    Workspace workspace;
    workspace.loadFromProperties(tree);
    workspace.execute(host);
    for (auto *chooser : host.findChildren<QComboBox *>())
        if (chooser->findText(QStringLiteral("Brush")) >= 0)
            chooser->setCurrentIndex(chooser->findText(QStringLiteral("Brush")));
    for (auto *size : host.findChildren<QDoubleSpinBox *>())
        if (size->suffix().contains(QStringLiteral("mm")))
            size->setValue(12.0);
    stroke(host, {12, 20}, {28, 32});
    out.save(&host, QStringLiteral("hostshell-segmentation-panel.png"), 10);

    auto io = FactoryRegistry::get().instantiateIoAlgorithm("KX.WorkspaceDatabaseIO", {});
    io->setLocation(dir.path() + "/workspaces");
    io->compute();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<WorkspaceDatabase *>(widget)) {
            window->resize(1300, 800);
            window->saveWorkspace(false);
            window->saveWorkspace(true);
            window->entries()[0]->name = QStringLiteral("Case 002 liver, first pass");
            window->entries()[0]->comment = QStringLiteral("Stroke across the upper lobe");
            window->entries()[1]->name = QStringLiteral("Case 002 liver, replay");
            window->entries()[0]->tags[0] = TagValue::fromBool(true);
            window->entries()[1]->tags[2] = TagValue::fromBool(true);
            window->refreshSortFilter();
            window->selectEntries({window->entries()[0].get()});
            // The thumbnails load on the loader's thread.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 1500)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            out.save(window, QStringLiteral("workspace-database.png"), 80);
            window->close();
        }
    return out.exitCode();
}
