// The application as the launcher starts it, reporting when it got where: the time its main
// function runs (after the dynamic loader brought in every library), the first paint of the
// main window and the memory once the event loop is idle afterwards. Then it ends at once.
// $VINDRA_BENCH_T0 is the parent's CLOCK_MONOTONIC time of the launch, in nanoseconds.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QStackedWidget>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

extern "C" int start(int argc, char **argv);

namespace {

/// CPU time of `clock` in milliseconds: the process's (all its threads) or the calling thread's.
double cpuMs(clockid_t clock)
{
    timespec used{};
    clock_gettime(clock, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

double sinceLaunchMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowNs = double(now.tv_sec) * 1e9 + double(now.tv_nsec);
    const char *launch = std::getenv("VINDRA_BENCH_T0");
    return launch ? (nowNs - std::atof(launch)) / 1e6 : 0.0;
}

void reportMemoryAndEnd()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM") || line.startsWith("VmRSS"))
                std::printf("probe: %s\n", line.simplified().constData());
    }
    std::fflush(stdout);
    std::_Exit(0);
}

/// The first window's size and its page stack's size hints: a page built later must not change
/// them.
void reportSizes(const QWidget *window)
{
    std::printf("probe: window %dx%d, minimum %dx%d\n", window->width(), window->height(),
                window->minimumSizeHint().width(), window->minimumSizeHint().height());
    const auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("FrameStack"));
    if (!stack)
        return;
    std::printf("probe: page stack hint %dx%d, minimum %dx%d\n", stack->sizeHint().width(),
                stack->sizeHint().height(), stack->minimumSizeHint().width(),
                stack->minimumSizeHint().height());
    for (int index = 0; index < stack->count(); ++index) {
        const QWidget *page = stack->widget(index);
        std::printf("probe: page %d \"%s\" hint %dx%d, minimum %dx%d\n", index,
                    page->objectName().toUtf8().constData(), page->sizeHint().width(),
                    page->sizeHint().height(), page->minimumSizeHint().width(),
                    page->minimumSizeHint().height());
    }
}

/// Every widget of `root` with where it is and the sizes it asks for, one a line: two builds of
/// the window that lay out alike write the same lines. A widget is named by the path of class
/// and object names from `root`, with its rank among alike-named siblings.
void writeWidgets(QTextStream &out, const QWidget *widget, const QString &path)
{
    const QRect geometry = widget->geometry();
    out << path << " visible=" << widget->isVisible() << " geometry=" << geometry.x() << ','
        << geometry.y() << ',' << geometry.width() << 'x' << geometry.height()
        << " hint=" << widget->sizeHint().width() << 'x' << widget->sizeHint().height()
        << " minimum=" << widget->minimumSizeHint().width() << 'x'
        << widget->minimumSizeHint().height() << " font=" << widget->font().toString() << '\n';
    std::map<QString, int> ranks;
    for (const QObject *child : widget->children()) {
        if (!child->isWidgetType())
            continue;
        const QString name = QString::fromLatin1(child->metaObject()->className())
                             + QLatin1Char(':') + child->objectName();
        writeWidgets(out, static_cast<const QWidget *>(child),
                     path + QLatin1Char('/') + name + QLatin1Char('#')
                         + QString::number(ranks[name]++));
    }
}

/// With $STARTUP_PROBE_WIDGETS set: shows each page of the window in turn, and writes its
/// widgets to that path + "." + the page's button name, once the page is laid out.
void writeEachPage(QWidget *window, QStringList buttons)
{
    if (buttons.isEmpty()) {
        reportMemoryAndEnd();
        return;
    }
    const QString name = buttons.takeFirst();
    if (auto *button = window->findChild<QAbstractButton *>(name))
        button->click();
    // Twice round the loop: the page's layout requests are posted when it is shown.
    QTimer::singleShot(0, [window, buttons, name] {
        QTimer::singleShot(0, [window, buttons, name] {
            QFile file(qEnvironmentVariable("STARTUP_PROBE_WIDGETS") + QLatin1Char('.') + name);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                QTextStream out(&file);
                writeWidgets(out, window, QStringLiteral("window"));
            }
            writeEachPage(window, buttons);
        });
    });
}

class FirstPaint final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_shown && event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()
            && static_cast<QWidget *>(watched)->findChild<QWidget *>(QStringLiteral("Main"))) {
            m_shown = true;
            auto *window = static_cast<QWidget *>(watched);
            std::printf("probe: window shown at %dx%d, minimum %dx%d\n", window->width(),
                        window->height(), window->minimumWidth(), window->minimumHeight());
            if (qEnvironmentVariableIsSet("STARTUP_PROBE_WIDGETS")) {
                QFile file(qEnvironmentVariable("STARTUP_PROBE_WIDGETS")
                           + QStringLiteral(".shown"));
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    QTextStream out(&file);
                    writeWidgets(out, window, QStringLiteral("window"));
                }
            }
        }
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window && window->findChild<QWidget *>(QStringLiteral("Main"))) {
                m_seen = true;
                std::printf("probe: first paint %.1f ms\n", sinceLaunchMs());
                // Less bent by other load on the machine than the wall time.
                std::printf("probe: CPU until the first paint %.1f ms, GUI thread %.1f ms\n",
                            cpuMs(CLOCK_PROCESS_CPUTIME_ID), cpuMs(CLOCK_THREAD_CPUTIME_ID));
                reportSizes(window);
                if (qEnvironmentVariableIsSet("STARTUP_PROBE_WIDGETS"))
                    QTimer::singleShot(0, [window] {
                        writeEachPage(window, {QStringLiteral("SwitchToLibrary"),
                                               QStringLiteral("SwitchToDetail"),
                                               QStringLiteral("SwitchToExperiments"),
                                               QStringLiteral("SwitchToExport")});
                    });
                else
                    QTimer::singleShot(0, [] { reportMemoryAndEnd(); });
            }
        }
        return false;
    }

private:
    bool m_shown = false;
    bool m_seen = false;
};

void installProbe()
{
    std::printf("probe: application object %.1f ms\n", sinceLaunchMs());
    qApp->installEventFilter(new FirstPaint);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char **argv)
{
    std::printf("probe: main %.1f ms\n", sinceLaunchMs());
    return start(argc, argv);
}
