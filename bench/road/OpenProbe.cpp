// The application as the launcher starts it (`open-project <folder>`), which then opens the
// project's first dataset as a user does: a double-click on its tile in the gallery. It reports
// the milliseconds from the click until every view of the four-view layout (three slice views and
// the 3D view) has painted a frame showing the dataset, the 3D view its cast picture (which may
// come in a later frame than the slices when it is cast on a worker), the longest stretch meanwhile
// in which the GUI thread did not return to its event loop, and when the window first showed that
// the dataset is being opened. Then it ends at once. Run by open_dataset_bench (see OpenBench.cpp).
#include "FourViews.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Views/Display.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

extern "C" int start(int argc, char **argv);

namespace {

using namespace Quarvex;

/// How long the window is left alone after its first paint before the click (thumbnails and
/// the rest of start-up settle).
constexpr int kSettleMs = 1500;
/// The beat of the GUI-thread watch: a gap between two beats much longer than this is time the
/// event loop did not run.
constexpr int kBeatMs = 2;
/// Gaps at least this long are listed (the steps of the opening that block).
constexpr double kListedGapMs = 40.0;
constexpr int kGiveUpMs = 120000;

class OpenProbe final : public QObject
{
public:
    OpenProbe()
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(kBeatMs);
        connect(&m_beat, &QTimer::timeout, this, [this] { beat(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint) {
            if (!m_windowPainted
                && widget->window()->findChild<QWidget *>(QStringLiteral("Main"))) {
                m_windowPainted = true;
                QTimer::singleShot(kSettleMs, this, [this] { click(); });
            }
            if (m_clicked.isValid() && !m_done)
                watchDisplay(widget);
        } else if (event->type() == QEvent::Show && m_clicked.isValid() && m_progressMs < 0) {
            // The progress window, or the page's own "Loading ..." line.
            const auto *label = qobject_cast<const QLabel *>(widget);
            if (qobject_cast<ProgressDialog *>(widget)
                || (label && label->text().startsWith(QStringLiteral("Loading "))))
                m_progressMs = elapsedMs();
        }
        return false;
    }

private:
    double elapsedMs() const { return double(m_clicked.nsecsElapsed()) / 1e6; }

    /// Double-clicks the first tile of the gallery on screen.
    void click()
    {
        QAbstractItemView *gallery = Bench::galleryWithATile();
        if (!gallery) {
            std::printf("probe: no gallery tile to click\n");
            end(1);
        }
        const QPoint at = gallery->visualRect(gallery->model()->index(0, 0)).center();
        m_beat.start();
        m_lastBeat.start();
        m_clicked.start();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        m_clickedMonotonic = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
        m_clickedCpuMs = m_lastBeatCpuMs = threadCpuMs();
        QTimer::singleShot(kGiveUpMs, this, [this] {
            std::printf("probe: the views did not show the dataset\n");
            end(1);
        });
        // Press, release, double click, release: what a mouse sends.
        QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    void beat()
    {
        const double gap = double(m_lastBeat.nsecsElapsed()) / 1e6;
        m_lastBeat.start();
        const double cpu = threadCpuMs();
        const double gapCpu = cpu - m_lastBeatCpuMs;
        if (gap > m_longestGapMs)
            m_longestGapCpuMs = gapCpu;
        m_lastBeatCpuMs = cpu;
        m_longestGapMs = std::max(m_longestGapMs, gap);
        if (gap >= kListedGapMs)
            m_gaps.push_back({elapsedMs() - gap, gap, gapCpu});
    }

    /// A paint of a display's canvas showing the volume in all four views ends the measurement
    /// when its frame is on screen.
    void watchDisplay(QWidget *painted)
    {
        auto *host = qobject_cast<GUI::QtDisplayWidget *>(painted->parentWidget());
        if (!host || painted != host->canvas() || !host->display())
            return;
        if (!Bench::showsVolumeInFourViews(*host->display()))
            return;
        if (m_watched != host) {
            m_watched = host;
            connect(host, &GUI::QtDisplayWidget::frameSwapped, this, [this] {
                if (!m_armed || m_done)
                    return;
                if (m_viewsMs < 0)
                    m_viewsMs = elapsedMs();
                // The frame on screen shows the 3D view's cast picture.
                if (m_watched && m_watched->volumePicturesCast() > 0)
                    finish();
            });
        }
        m_armed = true;
    }

    void finish()
    {
        m_done = true;
        const double openMs = elapsedMs();
        beat();
        std::printf("probe: opened %.1f ms\n", openMs);
        // The click on the monotonic clock, to line the listed blocks up with a profile taken
        // with `perf record -k CLOCK_MONOTONIC`.
        std::printf("probe: clicked at monotonic %.6f s\n", m_clickedMonotonic);
        std::printf("probe: four views first painted %.1f ms\n", m_viewsMs);
        std::printf("probe: longest block %.1f ms\n", m_longestGapMs);
        // What the GUI thread computed: on a loaded machine the blocks also hold time it waited
        // for a processor.
        std::printf("probe: longest block on the processor %.1f ms\n", m_longestGapCpuMs);
        std::printf("probe: GUI thread on the processor %.1f ms\n", threadCpuMs() - m_clickedCpuMs);
        if (m_progressMs >= 0)
            std::printf("probe: progress shown %.1f ms\n", m_progressMs);
        else
            std::printf("probe: progress shown never\n");
        for (const auto &gap : m_gaps)
            std::printf("probe: block at %.0f ms for %.1f ms (%.1f ms on the processor)\n", gap.at,
                        gap.ms, gap.cpuMs);
        // OPEN_PROBE_SHOT=<file.png>: the 3D view's complete picture (a quick first picture
        // replaced by the full one), to compare pictures between builds.
        if (const char *shot = std::getenv("OPEN_PROBE_SHOT"); shot && *shot && m_watched) {
            m_watched->repaintNow();
            for (const auto &view : m_watched->display()->views())
                if (view->kind() == GUI::View::View3D)
                    m_watched->grabFramebuffer()
                        .copy(view->viewport())
                        .save(QString::fromLocal8Bit(shot));
        }
        // OPEN_PROBE_SCREEN=<file.png>: a picture of the whole X screen a second after the
        // measurement, as a user sees it then.
        if (const char *screen = std::getenv("OPEN_PROBE_SCREEN"); screen && *screen) {
            const QString file = QString::fromLocal8Bit(screen);
            QTimer::singleShot(1000, this, [file] {
                QGuiApplication::primaryScreen()->grabWindow(0).save(file);
                end(0);
            });
            return;
        }
        end(0);
    }

    static void end(int code)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM") || line.startsWith("VmRSS"))
                    std::printf("probe: %s\n", line.simplified().constData());
        }
        std::fflush(stdout);
        std::_Exit(code);
    }

    /// The processor time the GUI thread has used.
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    QTimer m_beat;
    QElapsedTimer m_lastBeat;
    QElapsedTimer m_clicked;
    double m_longestGapMs = 0.0;
    double m_longestGapCpuMs = 0.0;  // the processor time within the longest gap
    double m_lastBeatCpuMs = 0.0;
    double m_clickedCpuMs = 0.0;
    double m_clickedMonotonic = 0.0;
    double m_progressMs = -1.0;
    double m_viewsMs = -1.0;  // the first frame of the four views, with or without the 3D picture
    /// A listed stretch: when it began, how long it lasted, the GUI thread's processor time in it.
    struct Gap
    {
        double at, ms, cpuMs;
    };
    std::vector<Gap> m_gaps;
    QPointer<GUI::QtDisplayWidget> m_watched;
    bool m_windowPainted = false;
    bool m_armed = false;
    bool m_done = false;
};

void installProbe()
{
    qApp->installEventFilter(new OpenProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char **argv)
{
    return start(argc, argv);
}
