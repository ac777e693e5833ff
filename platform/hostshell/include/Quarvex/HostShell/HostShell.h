#pragma once

#include <QStringList>

class QApplication;

namespace Quarvex {

class ApplicationController;
class MainWindowBase;

/// The pieces of the host program qvx-hostshell:
///     qvx-hostshell [--plugins FOLDER]... [WORKSPACE.qws] [DATA FILE]...
/// It loads the plug-ins of the folders (and of $QUARVEX_PLUGIN_PATH), opens its main window,
/// loads the data files and runs the workspace. With $QUARVEX_HOSTSHELL_REPORT set to a file,
/// it writes there, once the command line is done, "ok" or "failed" and one line per data
/// object ("name<TAB>image" or "name<TAB>labels"), and quits: scripts and tests use it.
namespace HostShell {

struct Options
{
    QStringList pluginFolders;
    QString workspace;
    QStringList files;
};

Options parseArguments(const QStringList &arguments);
/// Loads and initialises the plug-ins and hands them the host; returns how many loaded.
int loadPlugins(const QStringList &folders, ApplicationController *host);
/// The host's dark Fusion theme.
void applyTheme(QApplication &application);
/// Writes the report described above atomically; false when it could not be written.
bool writeReport(MainWindowBase &window, bool ok, const QString &path);

}  // namespace HostShell
}  // namespace Quarvex
