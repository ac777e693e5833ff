/*
 * Helpers that a host program calls around its main window: they turn the command line into
 * options, load plug-ins, set a dark look and write a result file. Plug-ins are handed the window
 * as their ApplicationController, so it has to exist before loadPlugins runs, and its menus have
 * to be rebuilt afterwards to show newly registered algorithms. The report lists what the data
 * model holds at the moment of writing.
 */
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/HostShell/HostShell.h>
#include <Quarvex/HostShell/MainWindowBase.h>

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace Quarvex::HostShell {

// The scan starts at 1 because argument 0 is the program. For "app --plugins p a.QWS b.png" it
// yields folder p, workspace a.QWS and file b.png; of several .qws arguments the last one is kept.
Options parseArguments(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--plugins") && i + 1 < arguments.size())
            options.pluginFolders << arguments[++i];
        else if (argument.endsWith(QLatin1String(".qws"), Qt::CaseInsensitive))
            options.workspace = argument;
        else
            options.files << argument;
    }
    return options;
}

int loadPlugins(const QStringList &folders, ApplicationController *host)
{
    std::vector<std::string> list;
    for (const QString &folder : folders)
        list.push_back(folder.toStdString());
    // The default folders are appended, which keeps the caller's folders first in the search list.
    for (const std::string &folder : PluginManager::defaultPluginSearchDirectories())
        list.push_back(folder);
    const int loaded = PluginManager::get().loadPlugins(list, {}, true);
    for (const PluginManager::Record &record : PluginManager::get().entries())
        if (record.plugin && record.state == PluginManager::State::Loaded)
            record.plugin->setApplicationController(host);
    return loaded;
}

void applyTheme(QApplication &application)
{
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::AlternateBase, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Button, QColor(0x48, 0x48, 0x48));
    palette.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    palette.setColor(QPalette::Highlight, QColor(0x21, 0x78, 0x9b));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x28, 0x28, 0x28));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    // setColor without a group writes all colour groups, so the disabled greys have to follow the
    // general colours or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    application.setPalette(palette);
}

// A successful run that leaves one image set named ct gives "ok", then a line with "ct", a tab and
// "image"; data that is not an image set gets its name alone.
bool writeReport(MainWindowBase &window, bool ok, const QString &path)
{
    std::string text = ok ? "ok\n" : "failed\n";
    for (Data *data : window.dataModel().getAll()) {
        text += data->name();
        if (const auto *set = dynamic_cast<SharedImageSet *>(data))
            text += set->modality() == Data::Modality::Label ? "\tlabels" : "\timage";
        text += '\n';
    }
    return bool(AtomicFile::writeFile(path.toStdString(), text.data(), text.size()));
}

}  // namespace Quarvex::HostShell
