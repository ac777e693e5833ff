// What the scripted users of the end-to-end drivers share: finding a shown widget by its object
// name, printing one "driver: ..." line per step, saving a window's picture, running the steps
// in order as the event loop turns, and the drivers' main.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace e2e {

inline QWidget *findWidget(const char *name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == QLatin1String(name))
            return top;
        if (auto *found = top->findChild<QWidget *>(QLatin1String(name)))
            return found;
    }
    return nullptr;
}

/// The application's main window, once it shows its pages.
inline QWidget *mainWindow()
{
    QWidget *main = findWidget("Main");
    return main ? main->window() : nullptr;
}

/// Whether the test let the driver go on past its wait for `what`: the file "<what>.done" in
/// $VINDRA_REAL_SCREEN_SYNC exists (always, without that folder).
inline bool released(const char *what)
{
    const QString folder = qEnvironmentVariable("VINDRA_REAL_SCREEN_SYNC");
    return folder.isEmpty()
           || QFile::exists(folder + QLatin1Char('/') + QLatin1String(what)
                            + QStringLiteral(".done"));
}

inline void say(const QString &line)
{
    std::printf("driver: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

/// With $VINDRA_SCREENSHOTS set, saves the window that holds `widget` there as `name`.
inline void screenshot(QWidget *widget, const QString &name)
{
    const QByteArray folder = qgetenv("VINDRA_SCREENSHOTS");
    if (folder.isEmpty() || !widget)
        return;
    const QString path = QString::fromLocal8Bit(folder) + QLatin1Char('/') + name;
    // What the last step showed (the image name, the page, the tool) is laid out only when the
    // posted layout requests run: run them first, or the picture shows the layout of a moment
    // ago.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The pixels the screen shows: QWidget::grab() composes the OpenGL canvases itself, and at
    // a fractional scale (Xvfb's 100 dpi) it cuts the end of some of their texts.
    QWidget *window = widget->window();
    window->repaint();
    if (window->screen()->grabWindow(window->winId()).save(path))
        say(QStringLiteral("screenshot ") + path);
}

/// The last two steps of a driver: the user closes the project ("driver: closing") and leaves
/// the project wizard that comes back then ("driver: done").
inline std::vector<std::function<bool()>> closeProjectSteps()
{
    return {
        [] {
            auto *close = qobject_cast<QAbstractButton *>(findWidget("CloseProject"));
            if (!close)
                return false;
            close->click();
            say(QStringLiteral("closing"));
            return true;
        },
        [] {
            auto *wizard = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!wizard)
                return false;
            wizard->reject();
            say(QStringLiteral("done"));
            return true;
        },
    };
}

/// Steps run in order; each returns true when its condition held and it acted. The next step
/// is tried every 20 ms, also inside the event loops of modal boxes.
class ScriptedUser final : public QObject
{
public:
    explicit ScriptedUser(std::vector<std::function<bool()>> steps)
        : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &ScriptedUser::advance);
        m_timer.start(20);
    }

private:
    void advance()
    {
        if (m_next < m_steps.size() && m_steps[m_next]())
            ++m_next;
    }

    QTimer m_timer;
    std::vector<std::function<bool()>> m_steps;
    std::size_t m_next = 0;
};

}  // namespace e2e

extern "C" int start(int argc, char **argv);

/// A driver's main: the application as the launcher starts it, with a ScriptedUser running the
/// steps `makeSteps()` returns from the moment the application object exists.
#define E2E_SCRIPTED_MAIN(makeSteps)                                                               \
    static void e2eInstallScriptedUser()                                                           \
    {                                                                                              \
        (new e2e::ScriptedUser(makeSteps()))->setParent(QCoreApplication::instance());             \
    }                                                                                              \
    Q_COREAPP_STARTUP_FUNCTION(e2eInstallScriptedUser)                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        return start(argc, argv);                                                                  \
    }
