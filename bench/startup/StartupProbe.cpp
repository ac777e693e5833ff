// The application as the launcher starts it, reporting when it got where: the time its main
// function runs (after the dynamic loader brought in every library), the first paint of the
// main window and the memory once the event loop is idle afterwards. Then it ends at once.
// $VINDRA_BENCH_T0 is the parent's CLOCK_MONOTONIC time of the launch, in nanoseconds.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int start(int argc, char **argv);

namespace {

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

class FirstPaint final : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget *window = static_cast<QWidget *>(watched)->window();
            if (window && window->findChild<QWidget *>(QStringLiteral("Main"))) {
                m_seen = true;
                std::printf("probe: first paint %.1f ms\n", sinceLaunchMs());
                QTimer::singleShot(0, [] { reportMemoryAndEnd(); });
            }
        }
        return false;
    }

private:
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
