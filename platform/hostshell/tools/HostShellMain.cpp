// qvx-hostshell: a small host application that loads plug-ins and runs workspaces (see
// Quarvex/HostShell/HostShell.h for the command line).
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/HostShell/HostShell.h>
#include <Quarvex/HostShell/MainWindowBase.h>

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    using namespace Quarvex;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarvex Halvard"));
    QApplication::setOrganizationName(QStringLiteral("Quarvex"));
    HostShell::applyTheme(application);
    const HostShell::Options options = HostShell::parseArguments(QApplication::arguments());
    const QString report
        = QString::fromStdString(Platform::getEnvironmentVariable("QUARVEX_HOSTSHELL_REPORT"));

    int result = 0;
    {
        auto window = std::make_unique<MainWindowBase>();
        HostShell::loadPlugins(options.pluginFolders, window.get());
        window->rebuildMenus();
        window->resize(1400, 900);
        window->show();

        // The command line runs once the window is up, as a user would open the files.
        QTimer::singleShot(0, window.get(), [&] {
            bool ok = true;
            if (!options.files.isEmpty())
                ok = window->loadFiles(options.files) && ok;
            if (!options.workspace.isEmpty())
                ok = window->runWorkspaceFile(options.workspace) && ok;
            if (!report.isEmpty()) {
                if (!HostShell::writeReport(*window, ok, report))
                    QVX_LOG_ERROR("HostShell", "Could not write the report {}",
                                  report.toStdString());
                window->close();
                QApplication::quit();
            }
        });
        result = QApplication::exec();
    }
    // The plug-in objects go on the thread that created them, after every window.
    PluginManager::get().unloadPlugins();
    return result;
}
