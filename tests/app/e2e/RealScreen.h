// What the real-screen tests share: an X server of their own (Xvfb) with a plain window manager
// (openbox), facts about a window read from the server, the screen's pixels, a driven application
// that says what it shows in "driver: ..." lines and waits for the test's files, and the user's
// hand: pointer and keys sent through the X server as a keyboard and a mouse send them.
#pragma once

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef VINDRA_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

#include <chrono>
#include <functional>
#include <vector>

namespace Quarvex::Testing {

/// Polls `done` every 20 ms until it holds or `seconds` have passed.
inline bool pollUntil(const std::function<bool()> &done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(20);
    }
    return true;
}

/// An X server of 1600 x 1000 pixels with a window manager, both ended with the object.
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

    /// Whether Xvfb and openbox are installed; `why` names the one missing.
    static bool available(QString &why)
    {
        for (const char *tool : {"Xvfb", "openbox"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                why = QLatin1String(tool)
                      + QStringLiteral(" is not installed (scripts/setup.sh installs it)");
                return false;
            }
        return true;
    }

    /// Starts Xvfb on a display it chooses itself, then openbox; false with a reason. Xvfb
    /// names the display once it listens (-displayfd), so tests that run side by side never
    /// race each other for a number and never talk to another test's server.
    bool start(QString &why)
    {
        m_server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        QByteArray number;
        if (m_server.waitForStarted(10000)) {
            while (!number.endsWith('\n') && m_server.waitForReadyRead(30000))
                number += m_server.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) {
            why = QStringLiteral("no Xvfb display could be started");
            return false;
        }
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        m_display = XOpenDisplay(m_name.toLatin1().constData());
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
    QRect screen() const
    {
        return QRect(0, 0, DisplayWidth(m_display, DefaultScreen(m_display)),
                     DisplayHeight(m_display, DefaultScreen(m_display)));
    }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    Display *m_display = nullptr;
};

/// The pixels of `drawable` in `rect` (its own coordinates) as the X server holds them.
inline QImage readPixels(Display *display, Drawable drawable, const QRect &rect)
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

/// What the tests need of one window: where it is on the screen, its depth and whether the
/// server shows it.
struct WindowFacts
{
    QRect onScreen;
    int depth = 0;
    bool viewable = false;
    std::vector<int> iconSides;  // the sizes of its icon (_NET_WM_ICON), largest first as stored
    QMargins frame;              // what the window manager draws around it (_NET_FRAME_EXTENTS)

    /// The window with the frame around it.
    QRect framed() const { return onScreen.marginsAdded(frame); }
};

/// The 32-bit items of a window's property, empty when it has none.
inline std::vector<unsigned long> cardinals(Display *display, Window window, const char *name)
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
inline std::vector<int> iconSides(Display *display, Window window)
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
inline QMargins frameExtents(Display *display, Window window)
{
    const std::vector<unsigned long> items = cardinals(display, window, "_NET_FRAME_EXTENTS");
    if (items.size() != 4)
        return {};
    return QMargins(int(items[0]), int(items[2]), int(items[1]), int(items[3]));
}

inline WindowFacts facts(Display *display, Window window)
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

/// Keeps Xlib from ending the test when a window it asks about has just gone (an application
/// that closes destroys its windows while the test still walks the tree): a failed request
/// then only reads as "no such window". Restores the handler before with the object.
class WindowsMayVanish
{
public:
    WindowsMayVanish()
        : m_before(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }))
    {
    }
    ~WindowsMayVanish() { XSetErrorHandler(m_before); }
    WindowsMayVanish(const WindowsMayVanish &) = delete;
    WindowsMayVanish &operator=(const WindowsMayVanish &) = delete;

private:
    XErrorHandler m_before;
};

/// A window's title as the window manager shows it (_NET_WM_NAME, else WM_NAME).
inline QString windowTitle(Display *display, Window window)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                           False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
    if (data)
        XFree(data);
    if (title.isEmpty()) {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = QString::fromLocal8Bit(name);
            XFree(name);
        }
    }
    return title;
}

/// The window `window` belongs to (WM_TRANSIENT_FOR), or None.
inline Window transientFor(Display *display, Window window)
{
    Window owner = None;
    return XGetTransientForHint(display, window, &owner) ? owner : None;
}

/// The applications' windows on the screen, wherever the window manager has put them into its
/// frames: the windows that carry WM_STATE, which the window manager sets on every window it
/// manages.
inline std::vector<Window> clientWindows(Display *display)
{
    std::vector<Window> found;
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const std::function<void(Window)> walk = [&](Window window) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            int propertyCount = 0;
            Atom *properties = XListProperties(display, children[i], &propertyCount);
            bool managed = false;
            for (int p = 0; p < propertyCount; ++p)
                managed = managed || properties[p] == state;
            if (properties)
                XFree(properties);
            if (managed)
                found.push_back(children[i]);
            else
                walk(children[i]);
        }
        if (children)
            XFree(children);
    };
    walk(DefaultRootWindow(display));
    return found;
}

/// Asks the window manager to close `window`, as a task bar or a pager does (_NET_CLOSE_WINDOW);
/// the window manager then sends the application its WM_DELETE_WINDOW, as its close button
/// does.
inline void closeAsTheWindowManagerDoes(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // the request comes from a pager or a task bar
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

/// The application run by a driver program on the test's X server. It prints one
/// "driver: ..." line per step and, where it says so, waits until the test writes the file
/// "<what>.done" into the synchronisation folder.
class DrivenApplication
{
public:
    /// `scenario` reaches the driver as $VINDRA_REAL_SCREEN_SCENARIO.
    DrivenApplication(const XServerWithWindowManager &server, const QString &syncFolder,
                      const QString &workingFolder, const QString &scenario = QString())
        : m_sync(syncFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), server.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VINDRA_REAL_SCREEN_SYNC"), syncFolder);
        environment.insert(QStringLiteral("VINDRA_REAL_SCREEN_SCENARIO"), scenario);
        environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
        m_process.setProcessEnvironment(environment);
        // The file chooser opens in the working folder: a private one.
        m_process.setWorkingDirectory(workingFolder);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QDir().mkpath(syncFolder);
    }

    ~DrivenApplication()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        return m_process.waitForStarted(30000);
    }

    /// The words of the next "driver: <first word> ..." line whose first word is `what`
    /// ("driver:" and the word itself left off); false when the application ended or
    /// `seconds` passed first. Lines before it are skipped.
    bool next(const QString &what, QStringList &words, int seconds = 120)
    {
        const QByteArray prefix = "driver: " + what.toUtf8();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int at = 0;
            while ((at = m_unread.indexOf("driver: ")) >= 0) {
                const int lineEnd = m_unread.indexOf('\n', at);
                if (lineEnd < 0)
                    break;
                const QByteArray line = m_unread.mid(at, lineEnd - at);
                m_unread.remove(0, lineEnd + 1);
                if (line == prefix || line.startsWith(prefix + ' ')) {
                    words = QString::fromUtf8(line.mid(prefix.size()))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
                    return true;
                }
            }
            if (m_process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > end)
                return false;
            m_process.waitForReadyRead(200);
            const QByteArray read = m_process.readAll();
            m_output += read;
            m_unread += read;
        }
    }

    /// Lets the driver go on past its wait for `what`.
    bool release(const QString &what)
    {
        QFile done(m_sync + QLatin1Char('/') + what + QStringLiteral(".done"));
        return done.open(QIODevice::WriteOnly);
    }

    /// Waits for the application to end by itself; its exit code, or -1.
    int finish()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(60000))
            return -1;
        m_output += m_process.readAll();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    /// Everything the application printed so far.
    std::string output()
    {
        m_output += m_process.readAll();
        return m_output.toStdString();
    }

private:
    QProcess m_process;
    QString m_sync;
    QByteArray m_output;
    QByteArray m_unread;
};

#ifdef VINDRA_HAVE_XTEST
/// Moves the pointer to `at` (screen coordinates) and clicks the left button there, as the
/// mouse does it.
inline void clickAt(Display *display, const QPoint &at)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), at.x(), at.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
}

/// Presses and releases the key of `symbol` (an XK_ name), as the keyboard does it.
inline void tapKey(Display *display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
}
#endif

}  // namespace Quarvex::Testing
