// The application as the launcher starts it (`open-project <folder>`), painted as a user paints:
// it opens the project's first dataset from the gallery, waits until the four views show it,
// chooses a tool ("Brush" or "Interactive Segmentation", from STROKE_PROBE_TOOL) and draws
// strokes over the axial view with the mouse, through the X server (XTest), as a mouse sends
// them. Right after each stroke's release it presses the key "1" (which picks the label already
// active). For each stroke it reports:
//   - how long after the release the slice views show the stroke (the first frame after the
//     release was handled) and the longest stretch meanwhile in which the GUI thread did not
//     return to its event loop;
//   - when the key was handled;
//   - when the 3D view shows the label map again, and for the seed stroke when the segmentation
//     is done and its preview shown; the longest block until everything settled;
//   - the processor time the stroke cost, from the press until everything settled, by thread
//     kind: the GUI thread, the 3D view's casting, the segmentation, statistics, undo, others.
// Blocks of 20 ms or more are listed with the events the GUI thread handled in them. Run by
// page_stroke_bench (see StrokeBench.cpp).
#include "FourViews.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// Xlib's macros that clash with Qt's names.
#undef KeyPress
#undef KeyRelease
#undef None
#undef Bool
#undef Status
#undef Unsorted
#undef FocusIn
#undef FocusOut
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" int start(int argc, char **argv);

// ---------------------------------------------------------------------------------------------
// Processor time by kind of thread. Every thread the process starts goes through the
// pthread_create below, which names the thread's kind from what created it (the creator's
// stack, else the creator's own kind) and adds the thread's processor time to its kind when it
// ends; live threads are read from /proc when asked.
namespace ThreadCpu {

enum Kind { Gui, View3D, Segmentation, Statistics, Undo, Other, KindCount };
constexpr const char *kKindNames[KindCount] = {"gui", "3d", "seg", "stats", "undo", "other"};

thread_local Kind t_kind = Other;

struct Registry
{
    std::mutex mutex;
    std::vector<std::pair<pid_t, Kind>> live;
    std::array<int64_t, KindCount> endedNs{};
};

Registry &registry()
{
    static Registry *r = new Registry;  // outlives every thread
    return *r;
}

pid_t currentTid()
{
    return pid_t(syscall(SYS_gettid));
}

int64_t threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t taskCpuNs(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    int64_t ns = 0;
    in >> ns;
    return ns;
}

Kind kindOfNewThread()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (!dladdr(frames[i], &info) || !info.dli_sname)
            continue;
        const std::string_view name(info.dli_sname);
        const auto has = [&](const char *part) { return name.find(part) != name.npos; };
        if (has("VolumeCaster") || has("CpuVolumeRenderer"))
            return View3D;
        if (has("Watershed"))
            return Segmentation;
        if (has("Statistic") || has("Stats"))
            return Statistics;
        if (has("Undo"))
            return Undo;
    }
    return t_kind == Gui ? Other : t_kind;
}

struct Ending
{
    bool registered = false;
    ~Ending()
    {
        if (!registered)
            return;
        Registry &r = registry();
        const pid_t tid = currentTid();
        const int64_t ns = threadCpuNs();
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.endedNs[t_kind] += ns;
        r.live.erase(std::remove_if(r.live.begin(), r.live.end(),
                                    [&](const auto &e) { return e.first == tid; }),
                     r.live.end());
    }
};
thread_local Ending t_ending;

void registerCurrent(Kind kind)
{
    t_kind = kind;
    Registry &r = registry();
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.live.emplace_back(currentTid(), kind);
    }
    t_ending.registered = true;
}

struct Start
{
    void *(*function)(void *);
    void *argument;
    Kind kind;
};

void *trampoline(void *p)
{
    const Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    registerCurrent(start.kind);
    return start.function(start.argument);
}

using Snapshot = std::array<double, KindCount>;  // milliseconds by kind

Snapshot snapshot()
{
    Registry &r = registry();
    Snapshot ms{};
    const std::lock_guard<std::mutex> lock(r.mutex);
    for (int k = 0; k < KindCount; ++k)
        ms[k] = double(r.endedNs[k]) / 1e6;
    for (const auto &[tid, kind] : r.live)
        ms[kind] += double(taskCpuNs(tid)) / 1e6;
    return ms;
}

}  // namespace ThreadCpu

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                              void *(*function)(void *), void *argument)
{
    using Real = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
    auto *start = new ThreadCpu::Start{function, argument, ThreadCpu::kindOfNewThread()};
    const int result = real(thread, attr, &ThreadCpu::trampoline, start);
    if (result != 0)
        delete start;
    return result;
}

namespace {

using namespace Quarvex;

constexpr int kSettleMs = 1500;
constexpr int kBeatMs = 2;
constexpr double kListedGapMs = 20.0;
constexpr int kGiveUpMs = 180000;
constexpr int kMoves = 16;
constexpr int kMoveMs = 15;
constexpr int kQuietMs = 400;
/// X key codes of the number row: "1" picks the first label, "0" the background row.
constexpr unsigned kKeyOne = 10;
constexpr unsigned kKeyZero = 19;

double ms(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

class StrokeProbe final : public QObject
{
public:
    StrokeProbe()
    {
        m_tool = QString::fromLocal8Bit(qgetenv("STROKE_PROBE_TOOL"));
        if (m_tool.isEmpty())
            m_tool = QStringLiteral("Brush");
        m_strokes = std::max(1, qEnvironmentVariableIntValue("STROKE_PROBE_STROKES"));
        m_beat.setTimerType(Qt::PreciseTimer);
        m_beat.setInterval(kBeatMs);
        connect(&m_beat, &QTimer::timeout, this, [this] { beat(); });
        m_clock.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const double now = ms(m_clock);
        if (m_recording) {
            m_events.push_back({now, int(event->type()), watched->metaObject()->className()});
            if (m_events.size() > 256)
                m_events.pop_front();
        }
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        switch (event->type()) {
        case QEvent::Paint:
            if (!m_windowPainted
                && widget->window()->findChild<QWidget *>(QStringLiteral("Main"))) {
                m_windowPainted = true;
                QTimer::singleShot(kSettleMs, this, [this] { openDataset(); });
            }
            if (m_opening)
                watchDisplay(widget);
            break;
        case QEvent::MouseButtonRelease:
            if (m_host && widget == m_host->canvas() && m_stroke.released >= 0
                && m_stroke.releaseHandled < 0)
                m_stroke.releaseHandled = now - m_stroke.released;
            break;
        case QEvent::KeyPress:
            if (m_stroke.released >= 0 && m_stroke.key < 0)
                m_stroke.key = now - m_stroke.released;
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Gap
    {
        double from, to, cpuMs;
        std::string events;
    };
    /// One measured stroke; times in ms since the clock's start until released, then relative
    /// to the release.
    struct Stroke
    {
        double pressed = -1.0, released = -1.0;
        double releaseHandled = -1.0, shown = -1.0, key = -1.0, shown3D = -1.0, segDone = -1.0,
               preview = -1.0, lastFrame = -1.0;
        uint64_t castsAtRelease = 0, castsAtPress = 0;
        ThreadCpu::Snapshot cpuAtPress{};
        bool segRunning = false;
        std::vector<Gap> gaps;
    };

    /// The progress bar of the tool page shown, if any.
    QProgressBar *toolProgressBar() const
    {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (widget->objectName() != QStringLiteral("ToolPages"))
                continue;
            for (QProgressBar *bar : widget->findChildren<QProgressBar *>())
                if (bar->isVisible())
                    return bar;
        }
        return nullptr;
    }

    /// Double-clicks the first tile of the gallery.
    void openDataset()
    {
        QAbstractItemView *gallery = Bench::galleryWithATile();
        if (!gallery)
            fail("no gallery tile to click");
        m_giveUp.setSingleShot(true);
        m_giveUp.setInterval(kGiveUpMs);
        connect(&m_giveUp, &QTimer::timeout, this, [this] { fail("gave up waiting"); });
        m_giveUp.start();
        m_opening = true;
        const QPoint at = gallery->visualRect(gallery->model()->index(0, 0)).center();
        QTest::mouseClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(gallery->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    void watchDisplay(QWidget *painted)
    {
        auto *host = qobject_cast<GUI::QtDisplayWidget *>(painted->parentWidget());
        if (!host || painted != host->canvas() || !host->display()
            || !Bench::showsVolumeInFourViews(*host->display()))
            return;
        if (m_host == host)
            return;
        m_host = host;
        connect(host, &GUI::QtDisplayWidget::frameSwapped, this, [this] { frameSwapped(); });
    }

    void frameSwapped()
    {
        const double now = ms(m_clock);
        if (m_opening) {
            if (m_host->volumePicturesCast() > 0) {
                m_opening = false;
                QTimer::singleShot(2 * kSettleMs, this, [this] { chooseTool(); });
            }
            return;
        }
        Stroke &s = m_stroke;
        if (s.released < 0)
            return;
        const double rel = now - s.released;
        s.lastFrame = rel;
        if (s.releaseHandled >= 0 && s.shown < 0)
            s.shown = rel;
        if (s.shown3D < 0 && s.releaseHandled >= 0
            && m_host->volumePicturesCast() > s.castsAtRelease)
            s.shown3D = rel;
        if (s.segDone >= 0 && s.preview < 0)
            s.preview = rel;
    }

    void chooseTool()
    {
        QComboBox *chooser = nullptr;
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->objectName() == QStringLiteral("ToolChooser") && widget->isVisible())
                chooser = qobject_cast<QComboBox *>(widget);
        const int row = chooser ? chooser->findText(m_tool) : -1;
        if (row < 0)
            fail("no tool chooser offering the tool");
        chooser->setCurrentIndex(row);
        m_x = XOpenDisplay(nullptr);
        if (!m_x)
            fail("no X display");
        // The keys go where the pointer is, to the views (as after a click into them).
        XSetInputFocus(m_x, PointerRoot, RevertToPointerRoot, CurrentTime);
        const QPoint centre = m_host->canvas()->mapToGlobal(m_host->canvas()->rect().center());
        XTestFakeMotionEvent(m_x, DefaultScreen(m_x), centre.x(), centre.y(), 0);
        XFlush(m_x);
        m_host->canvas()->window()->activateWindow();
        m_host->canvas()->setFocus(Qt::MouseFocusReason);
        QTimer::singleShot(500, this, [this] {
            if (m_tool == QStringLiteral("Interactive Segmentation")) {
                // Background seeds first, in the air above the body; not measured.
                key(kKeyZero);
                QTimer::singleShot(200, this, [this] { stroke(-1, false); });
            } else {
                stroke(0, true);
            }
        });
    }

    void key(unsigned code)
    {
        XTestFakeKeyEvent(m_x, code, True, 0);
        XTestFakeKeyEvent(m_x, code, False, 0);
        XFlush(m_x);
    }

    /// The stroke's points in global coordinates: across the axial view's middle, lower for
    /// later strokes; index −1 lies in the air above the body.
    std::vector<QPoint> strokePoints(int index) const
    {
        const GUI::View *axial = nullptr;
        for (const auto &view : m_host->display()->views())
            if (view->kind() != GUI::View::View2D && view->kind() != GUI::View::View3D) {
                axial = view.get();
                break;
            }
        const QRect viewport = axial->viewport();
        const int side = std::min(viewport.width(), viewport.height());
        const QPoint centre = viewport.center();
        const int y = index < 0 ? centre.y() - int(0.34 * side)
                                : centre.y() - side / 10 + index * (side / 40);
        const int half = side / 6;
        std::vector<QPoint> points;
        for (int i = 0; i <= kMoves; ++i)
            points.push_back(m_host->canvas()->mapToGlobal(
                QPoint(centre.x() - half + 2 * half * i / kMoves, y)));
        return points;
    }

    void stroke(int index, bool measured)
    {
        m_points = strokePoints(index);
        m_measured = measured;
        m_index = index;
        m_stroke = Stroke();
        m_giveUp.start();
        XTestFakeMotionEvent(m_x, DefaultScreen(m_x), m_points[0].x(), m_points[0].y(), 0);
        XFlush(m_x);
        QTimer::singleShot(50, this, [this] {
            m_stroke.cpuAtPress = ThreadCpu::snapshot();
            m_stroke.castsAtPress = m_host->volumePicturesCast();
            m_stroke.pressed = ms(m_clock);
            XTestFakeButtonEvent(m_x, 1, True, 0);
            XFlush(m_x);
            move(1);
        });
    }

    void move(int i)
    {
        if (i > kMoves) {
            release();
            return;
        }
        QTimer::singleShot(kMoveMs, this, [this, i] {
            XTestFakeMotionEvent(m_x, DefaultScreen(m_x), m_points[size_t(i)].x(),
                                 m_points[size_t(i)].y(), 0);
            XFlush(m_x);
            move(i + 1);
        });
    }

    void release()
    {
        Stroke &s = m_stroke;
        s.castsAtRelease = m_host->volumePicturesCast();
        m_events.clear();
        m_recording = true;
        m_lastBeat = ms(m_clock);
        m_lastBeatCpu = ThreadCpu::threadCpuNs();
        m_beat.start();
        s.released = ms(m_clock);
        XTestFakeButtonEvent(m_x, 1, False, 0);
        // Right after the release, the key "1".
        key(kKeyOne);
        QTimer::singleShot(kQuietMs, this, [this] { checkSettled(); });
    }

    void beat()
    {
        const double now = ms(m_clock);
        const int64_t cpu = ThreadCpu::threadCpuNs();
        if (now - m_lastBeat >= kListedGapMs || now - m_lastBeat > 3 * kBeatMs) {
            Gap gap{m_lastBeat - m_stroke.released,
                    now - m_stroke.released,
                    double(cpu - m_lastBeatCpu) / 1e6,
                    {}};
            if (gap.to - gap.from >= kListedGapMs) {
                for (const auto &e : m_events)
                    if (e.at >= m_lastBeat && e.at <= now)
                        gap.events += " " + std::string(e.receiver) + ":" + std::to_string(e.type);
            }
            m_stroke.gaps.push_back(std::move(gap));
        }
        m_lastBeat = now;
        m_lastBeatCpu = cpu;
        if (!m_progress)
            m_progress = toolProgressBar();
        // A run of this stroke's seeds: the bar leaves "Completed" when it starts.
        if (m_progress && m_stroke.segDone < 0) {
            if (m_progress->format() != QStringLiteral("Completed"))
                m_stroke.segRunning = true;
            else if (m_stroke.segRunning)
                m_stroke.segDone = now - m_stroke.released;
        }
    }

    bool settled() const
    {
        const Stroke &s = m_stroke;
        const double now = ms(m_clock) - s.released;
        if (s.shown < 0 || s.key < 0 || now - std::max(0.0, s.lastFrame) < kQuietMs)
            return false;
        if (s.shown3D < 0)
            return false;
        if (m_tool == QStringLiteral("Interactive Segmentation") && m_measured && s.segDone < 0)
            return false;
        return true;
    }

    void checkSettled()
    {
        if (!settled()) {
            QTimer::singleShot(50, this, [this] { checkSettled(); });
            return;
        }
        m_beat.stop();
        m_recording = false;
        if (m_measured)
            report();
        // Between strokes the user pauses.
        QTimer::singleShot(1000, this, [this] {
            const int next = m_index + 1;
            if (next >= m_strokes) {
                // STROKE_PROBE_SHOT=<file.png>: the screen as the user sees it now.
                if (const char *shot = std::getenv("STROKE_PROBE_SHOT"); shot && *shot)
                    screenshot(QString::fromLocal8Bit(shot));
                end(0);
                return;
            }
            if (m_index < 0)
                key(kKeyOne);
            stroke(next, true);
        });
    }

    void report()
    {
        const Stroke &s = m_stroke;
        const ThreadCpu::Snapshot cpu = ThreadCpu::snapshot();
        double toShown = 0.0, toShownCpu = 0.0, toSettled = 0.0;
        // The part of each block after the release (and before the views showed the stroke).
        for (const Gap &gap : s.gaps) {
            const double from = std::max(0.0, gap.from);
            if (gap.to <= from)
                continue;
            const double beforeShown = std::min(gap.to, s.shown) - from;
            if (beforeShown > toShown) {
                toShown = beforeShown;
                toShownCpu = gap.cpuMs;
            }
            toSettled = std::max(toSettled, gap.to - from);
        }
        std::printf("probe: stroke %d shown %.1f ms\n", m_index, s.shown);
        std::printf("probe: stroke %d longest block to shown %.1f ms (%.1f ms on the processor)\n",
                    m_index, toShown, toShownCpu);
        std::printf("probe: stroke %d key handled %.1f ms\n", m_index, s.key);
        std::printf("probe: stroke %d 3d shown %.1f ms\n", m_index, s.shown3D);
        // The preview may be on screen before the bar says so (both are queued from the worker):
        // then the last frame before it showed the preview.
        if (s.segDone >= 0)
            std::printf("probe: stroke %d segmentation done %.1f ms, preview %.1f ms\n", m_index,
                        s.segDone, s.preview >= 0 ? s.preview : s.lastFrame);
        std::printf("probe: stroke %d longest block to settled %.1f ms\n", m_index, toSettled);
        std::printf("probe: stroke %d casts %llu\n", m_index,
                    static_cast<unsigned long long>(m_host->volumePicturesCast() - s.castsAtPress));
        double total = 0.0;
        std::string parts;
        for (int k = 0; k < ThreadCpu::KindCount; ++k) {
            const double used = cpu[k] - s.cpuAtPress[k];
            total += used;
            parts += std::string(" ") + ThreadCpu::kKindNames[k] + " "
                     + QString::number(used, 'f', 1).toStdString();
        }
        std::printf("probe: stroke %d cpu total %.1f ms:%s\n", m_index, total, parts.c_str());
        for (const Gap &gap : s.gaps)
            if (gap.to - gap.from >= kListedGapMs)
                std::printf("probe: stroke %d block at %.0f ms for %.1f ms (%.1f ms on the "
                            "processor):%s\n",
                            m_index, gap.from, gap.to - gap.from, gap.cpuMs, gap.events.c_str());
        std::fflush(stdout);
    }

    /// The X screen's pixels, saved as PNG.
    void screenshot(const QString &path) const
    {
        const Window root = DefaultRootWindow(m_x);
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_x, root, &attributes);
        XImage *image = XGetImage(m_x, root, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return;
        QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                picture.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
        XDestroyImage(image);
        picture.save(path);
    }

    void fail(const char *why)
    {
        const Stroke &s = m_stroke;
        std::printf("probe: failed: %s (stroke %d: shown %.0f, key %.0f, 3d %.0f, run seen %d, "
                    "segmentation %.0f, preview %.0f, bar \"%s\")\n",
                    why, m_index, s.shown, s.key, s.shown3D, int(s.segRunning), s.segDone,
                    s.preview, m_progress ? qPrintable(m_progress->format()) : "none");
        if (const char *shot = std::getenv("STROKE_PROBE_SHOT"); shot && *shot && m_x)
            screenshot(QString::fromLocal8Bit(shot));
        end(1);
    }

    static void end(int code)
    {
        std::fflush(stdout);
        std::_Exit(code);
    }

    struct Delivered
    {
        double at;
        int type;
        const char *receiver;
    };

    QString m_tool;
    int m_strokes = 3;
    QElapsedTimer m_clock;
    QTimer m_beat;
    QTimer m_giveUp;
    double m_lastBeat = 0.0;
    int64_t m_lastBeatCpu = 0;
    bool m_windowPainted = false;
    bool m_opening = false;
    bool m_recording = false;
    bool m_measured = false;
    int m_index = 0;
    std::deque<Delivered> m_events;
    QPointer<GUI::QtDisplayWidget> m_host;
    QPointer<QProgressBar> m_progress;
    Display *m_x = nullptr;
    std::vector<QPoint> m_points;
    Stroke m_stroke;
};

void installProbe()
{
    qApp->installEventFilter(new StrokeProbe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char **argv)
{
    ThreadCpu::registerCurrent(ThreadCpu::Gui);
    return start(argc, argv);
}
