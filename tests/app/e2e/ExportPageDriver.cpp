// The application opened on its export page from the command line (`open-project <folder>
// -t 3`), and a user who looks at the page once start-up has set Python up, which it does after
// the first window has painted, long after the page was built. The driver prints whether the
// "Pre-Processing Script" group is shown then ("driver: script group shown" or "... hidden"),
// saves the window, scrolled to the group, as export-page.png with $VINDRA_SCREENSHOTS set, closes
// the project and leaves the project wizard that follows.
#include "ScriptedUser.h"

#include <Quarvex/Core/Log.h>

#include <QDialog>
#include <QPushButton>
#include <QScrollArea>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

using e2e::findWidget;
using e2e::say;

/// What start-up logged of its Python set-up: the bridge is loaded last, the failures end it.
std::atomic<bool> g_bridgeLoaded{false};
std::atomic<bool> g_setUpFailed{false};

class PythonSetUpWatch final : public Quarvex::Log::Sink
{
public:
    void write(const Quarvex::Log::Entry &entry) override
    {
        if (entry.text.find("Loading interpreter bridge") != std::string::npos)
            g_bridgeLoaded = true;
        for (const char *failure : {"Could not initialize Python", "Could not load",
                                    "The Python module cannot be loaded"})
            if (entry.text.find(failure) != std::string::npos)
                g_setUpFailed = true;
    }
};

std::vector<std::function<bool()>> steps()
{
    // Start-up sets Python up from the event loop, after this: the watch sees all of it.
    Quarvex::Log::addSink(std::make_shared<PythonSetUpWatch>());
    return {
        [] {
            QWidget *options = findWidget("ExportOptions_widget");
            if (!options || !options->isVisible())
                return false;
            say(QStringLiteral("export page"));
            return true;
        },
        [] {
            if (g_setUpFailed) {
                say(QStringLiteral("Python was not set up"));
                return true;
            }
            // The set-up runs in one go on the GUI thread: once its log line was written, it
            // has ended before this step runs again.
            if (!g_bridgeLoaded)
                return false;
            QWidget *group = findWidget("groupBoxScript");
            say(group && group->isVisible() ? QStringLiteral("script group shown")
                                            : QStringLiteral("script group hidden"));
            // The picture shows the place of the group.
            auto *scroll = qobject_cast<QScrollArea *>(findWidget("ScrollArea"));
            if (scroll && group)
                scroll->ensureWidgetVisible(group, 50, 200);
            e2e::screenshot(findWidget("ExportOptions_widget"), QStringLiteral("export-page.png"));
            return true;
        },
        [] {
            static_cast<QPushButton *>(findWidget("CloseProject"))->click();
            say(QStringLiteral("closing"));
            return true;
        },
        [] {
            auto *wizard = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!wizard)
                return false;
            wizard->reject();
            say(QStringLiteral("wizard left"));
            return true;
        },
    };
}

}  // namespace

E2E_SCRIPTED_MAIN(steps)
