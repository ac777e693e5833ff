// What a user without a compositor sees: the application under an X server of its own (Xvfb)
// with a plain window manager (openbox), driven by RealScreenDriver.cpp, and the screen read
// back from the X server with Xlib while a question box, a file dialog and a combo box's list
// are open over the main window. Each window is read twice: from the root window (the
// screen's own pixels) and by its id. Skips when Xvfb or openbox is missing.
#include "DriverProcess.h"
#include "project/Project.h"
#include "support/FixtureProject.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMargins>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Quarvex::Testing {
namespace {

/// Polls `done` every 20 ms until it holds or `seconds` have passed.
bool pollUntil(const std::function<bool()> &done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

/// An X server with a window manager, both ended with the object.
class XServerWithWindowManager
{
public:
    ~XServerWithWindowManager()
    {
        if (m_display)
            XCloseDisplay(m_display);
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    /// Starts Xvfb on the first free display from :180 on, then openbox; false with a reason.
    bool start(QString &why)
    {
        for (int number = 180; number < 260 && !m_display; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            m_name = QStringLiteral(":%1").arg(number);
            m_server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                           {m_name, QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
            if (!m_server.waitForStarted(10000))
                continue;
            // Another server may take the number first: then this one ends soon.
            pollUntil(
                [&] {
                    m_display = XOpenDisplay(m_name.toLatin1().constData());
                    return m_display || m_server.state() == QProcess::NotRunning;
                },
                20);
            if (!m_display && m_server.state() != QProcess::NotRunning) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
        if (!m_display) {
            why = QStringLiteral("no Xvfb display could be started");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {});
        const Atom selection = XInternAtom(m_display, "WM_S0", False);
        if (!m_windowManager.waitForStarted(10000)
            || !pollUntil([&] { return XGetSelectionOwner(m_display, selection) != None; }, 30)) {
            why = QStringLiteral("openbox did not start");
            return false;
        }
        return true;
    }

    const QString &name() const { return m_name; }
    Display *display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    Display *m_display = nullptr;
};

/// The pixels of `drawable` in `rect` (its own coordinates) as the X server holds them.
QImage readPixels(Display *display, Drawable drawable, const QRect &rect)
{
    XImage *image = XGetImage(display, drawable, rect.x(), rect.y(), unsigned(rect.width()),
                              unsigned(rect.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            out.setPixel(x, y, QRgb(XGetPixel(image, x, y) & 0xffffff) | 0xff000000);
    XDestroyImage(image);
    return out;
}

int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

/// The share of pixels that differ between two pictures of one size.
double changedShare(const QImage &a, const QImage &b)
{
    int changed = 0, all = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2, ++all)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return all ? double(changed) / all : 0.0;
}

/// What the test needs of one window: where it is on the screen, its depth and whether the
/// server shows it.
struct WindowFacts
{
    QRect onScreen;
    int depth = 0;
    bool viewable = false;
    std::vector<int> iconSides;  // the sizes of its icon (_NET_WM_ICON), largest first as stored
    QMargins frame;              // what the window manager draws around it (_NET_FRAME_EXTENTS)
};

/// The 32-bit items of a window's property, empty when it has none.
std::vector<unsigned long> cardinals(Display *display, Window window, const char *name)
{
    std::vector<unsigned long> items;
    const Atom property = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 24, False, AnyPropertyType, &type,
                           &format, &count, &after, &data)
            != Success
        || !data)
        return items;
    // Xlib hands 32-bit items over as longs.
    if (format == 32) {
        const auto *longs = reinterpret_cast<const unsigned long *>(data);
        items.assign(longs, longs + count);
    }
    XFree(data);
    return items;
}

/// The widths of the icons in a window's _NET_WM_ICON (width, height, then the pixels, per
/// icon).
std::vector<int> iconSides(Display *display, Window window)
{
    std::vector<int> sides;
    const std::vector<unsigned long> items = cardinals(display, window, "_NET_WM_ICON");
    for (std::size_t at = 0; at + 2 <= items.size();) {
        const unsigned long width = items[at], height = items[at + 1];
        sides.push_back(int(width));
        at += 2 + width * height;
    }
    return sides;
}

/// The window manager's frame around a window: left, top, right and bottom, from
/// _NET_FRAME_EXTENTS (stored as left, right, top, bottom).
QMargins frameExtents(Display *display, Window window)
{
    const std::vector<unsigned long> items = cardinals(display, window, "_NET_FRAME_EXTENTS");
    if (items.size() != 4)
        return {};
    return QMargins(int(items[0]), int(items[2]), int(items[1]), int(items[3]));
}

WindowFacts facts(Display *display, Window window)
{
    WindowFacts out;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return out;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    out.onScreen = QRect(x, y, attributes.width, attributes.height);
    out.depth = attributes.depth;
    out.viewable = attributes.map_state == IsViewable;
    out.iconSides = iconSides(display, window);
    out.frame = frameExtents(display, window);
    return out;
}

TEST(RealScreen, BoxesDialogsAndListsOverTheMainWindowAreOnTheScreen)
{
    for (const char *tool : {"Xvfb", "openbox"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    XServerWithWindowManager server;
    QString why;
    if (!server.start(why))
        GTEST_SKIP() << why.toStdString();
    Display *display = server.display();
    const Window root = DefaultRootWindow(display);
    const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                       DisplayHeight(display, DefaultScreen(display)));

    TemporaryDirectory folder;
    const QString project = QString::fromStdString(folder.path()) + QStringLiteral("/project");
    writeFixtureProject(project, FixtureOptions{6, true});
    const QString sync = QString::fromStdString(folder.path()) + QStringLiteral("/sync");
    ASSERT_TRUE(QDir().mkpath(sync));
    const QString pictures = qEnvironmentVariable("VINDRA_SCREENSHOTS");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VINDRA_REAL_SCREEN_SYNC"), sync);
    environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    QProcess driver;
    driver.setProcessEnvironment(environment);
    // The file chooser opens in the working folder: a private one.
    driver.setWorkingDirectory(QString::fromStdString(folder.path()));
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(QStringLiteral(REAL_SCREEN_DRIVER), {QStringLiteral("open-project"), project});
    ASSERT_TRUE(driver.waitForStarted(30000));

    QByteArray output;
    QImage background;
    QStringList seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (driver.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < end) {
        driver.waitForReadyRead(200);
        output += driver.readAll();
        int at = 0;
        while ((at = output.indexOf("driver: shown ")) >= 0 && output.indexOf('\n', at) > 0) {
            const int lineEnd = output.indexOf('\n', at);
            const QList<QByteArray> words = output.mid(at, lineEnd - at).split(' ');
            output.remove(0, lineEnd + 1);
            const QString what = QString::fromLatin1(words.value(2));
            const Window window = Window(words.value(3).toULongLong(nullptr, 16));
            SCOPED_TRACE(what.toStdString());
            const QImage whole = readPixels(display, root, screen);
            if (!pictures.isEmpty())
                whole.save(pictures + QStringLiteral("/real-screen-%1.png").arg(what));
            const WindowFacts shown = facts(display, window);
            EXPECT_TRUE(shown.viewable);
            // Opaque windows: an alpha channel would put them on a 32-bit visual, which only a
            // compositor is meant to blend and which screen readers show as see-through.
            EXPECT_EQ(shown.depth, 24);
            // The icon comes at the sizes a window manager shows, not as the 700-pixel logo:
            // every new window sends all of them to the X server.
            if (what == QLatin1String("main")) {
                EXPECT_FALSE(shown.iconSides.empty());
                // The whole window is on the screen, its title bar too: the user can reach every
                // button and move the window.
                const QRect framed = shown.onScreen.marginsAdded(shown.frame);
                EXPECT_TRUE(screen.contains(framed))
                    << "framed at " << framed.x() << "," << framed.y() << " " << framed.width()
                    << "x" << framed.height();
            }
            for (const int side : shown.iconSides)
                EXPECT_LE(side, 256);
            if (!shown.iconSides.empty()) {
                EXPECT_LE(*std::min_element(shown.iconSides.begin(), shown.iconSides.end()), 32);
            }
            const QRect area = shown.onScreen.intersected(screen);
            ASSERT_FALSE(area.isEmpty());
            const QImage own = readPixels(display, window, QRect(QPoint(0, 0), area.size()));
            if (!pictures.isEmpty())
                own.save(pictures + QStringLiteral("/real-screen-%1-by-id.png").arg(what));
            if (what == QLatin1String("main")) {
                background = whole;
            } else {
                seen << what;
                ASSERT_FALSE(background.isNull());
                const QImage onScreen = whole.copy(area);
                // Drawn: text, icons and buttons in many colours, and not what lay beneath.
                EXPECT_GE(distinctColours(onScreen), 12);
                EXPECT_GE(changedShare(onScreen, background.copy(area)), 0.3);
                EXPECT_GE(distinctColours(own), 12);
                // The screen shows what the window holds.
                EXPECT_LE(changedShare(onScreen, own), 0.05);
            }
            QFile done(sync + QLatin1Char('/') + what + QStringLiteral(".done"));
            ASSERT_TRUE(done.open(QIODevice::WriteOnly));
        }
    }
    ASSERT_TRUE(driver.state() == QProcess::NotRunning || driver.waitForFinished(30000))
        << output.toStdString();
    output += driver.readAll();
    EXPECT_EQ(driver.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("message-box"), QStringLiteral("file-dialog"),
                                 QStringLiteral("popup-list")}))
        << output.toStdString();
}

}  // namespace
}  // namespace Quarvex::Testing
