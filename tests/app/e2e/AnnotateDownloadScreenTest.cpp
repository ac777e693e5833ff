// `vindra annotate <web address>` as a user runs it on a real X screen (an Xvfb of 1600 x 1000
// with openbox), reading from a loopback server that sends the file one byte at a time, so the
// download never ends by itself: the "Loading" box is on the screen over the window, and the
// download and the application end when the window manager closes the window, also after the
// box's Cancel. The application is the launcher of the build, started as a user starts it;
// clicks and the close come through the X server. With $VINDRA_SCREENSHOTS set, the screen is
// saved there as real-screen-loading-*.png. Skips when Xvfb or openbox is missing.
#include "common/AppVersion.h"

#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

// Xlib after the headers that use Eigen and Qt: its macros (Success, Status) clash with them.
#include "RealScreen.h"

namespace Quarvex::Testing {
namespace {

// The theme's colours (resources/style/common.qss) that the box shows: its title, the busy
// bar's moving part, and the face of its Cancel button.
const QRgb kText = QColor(QStringLiteral("#dde1e6")).rgb();
const QRgb kBar = QColor(QStringLiteral("#3d8fd1")).rgb();
const QRgb kButtonFace = QColor(QStringLiteral("#3a3e44")).rgb();

int pixelsOf(const QImage &image, QRgb colour, const QRect &part)
{
    int count = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    return count;
}

/// The smallest rectangle around the pixels of `colour` in `part`; empty without any.
QRect extentOf(const QImage &image, QRgb colour, const QRect &part)
{
    QRect extent;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            if (image.pixel(x, y) == colour)
                extent |= QRect(x, y, 1, 1);
    return extent;
}

/// The share of pixels that differ between two pictures of one size, leaving out the rows
/// `apart` spans (none when it is empty).
double shareChanged(const QImage &a, const QImage &b, const QRect &apart = QRect())
{
    int changed = 0, all = 0;
    for (int y = 0; y < a.height(); ++y) {
        if (!apart.isEmpty() && y >= apart.top() && y <= apart.bottom())
            continue;
        for (int x = 0; x < a.width(); ++x, ++all)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return all ? double(changed) / all : 1.0;
}

class RealScreenDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!XServerWithWindowManager::available(why) || !m_server.start(why))
            GTEST_SKIP() << why.toStdString();
        HttpReply slow = HttpReply::text(std::string(1 << 20, 'x'));
        slow.contentType = "application/octet-stream";
        slow.trickleEvery = std::chrono::milliseconds(20);
        m_web.reply("GET", "/scans/scan.nii", slow);

        // A user of this version: the welcome box of a first start stays away.
        const QString root = QString::fromStdString(m_folder.path());
        const QString config = root + QStringLiteral("/config");
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Quarvex")));
        QFile settings(config + QStringLiteral("/Quarvex/GlobalSettings.xml"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<properties name=\"GlobalSettings\" format=\"1\">\n"
                                  "  <block name=\"values\">\n"
                                  "    <param name=\"lastInstalledVersion\" type=\"string\">")
                       + Vindra::kApplicationVersion + "</param>\n  </block>\n</properties>\n");
        settings.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_server.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
        environment.remove(QStringLiteral("QUARVEX_SETTINGS_DIR"));
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        // Python plays no part in a download; without it the window comes sooner.
        environment.insert(QStringLiteral("QUARVEX_DISABLE_PYTHON"), QStringLiteral("1"));
        m_application.setProcessEnvironment(environment);
        m_application.setWorkingDirectory(root);
        m_application.setProcessChannelMode(QProcess::MergedChannels);
        m_application.start(
            QString::fromUtf8(VINDRA_LAUNCHER),
            {QStringLiteral("annotate"), QString::fromStdString(m_web.url("/scans/scan.nii"))});
        ASSERT_TRUE(m_application.waitForStarted(30000));
    }

    void TearDown() override
    {
        if (m_application.state() != QProcess::NotRunning) {
            m_application.kill();
            m_application.waitForFinished(10000);
        }
    }

    Display *display() const { return m_server.display(); }

    std::string output()
    {
        m_output += m_application.readAll();
        return m_output.toStdString();
    }

    /// The application's window and the box it shows while the file downloads, once both are
    /// on the screen and the server sends the file.
    bool waitForTheLoadingBox()
    {
        if (!pollUntil([&] { return m_web.tricklingReplies() == 1; }, 120))
            return false;
        return pollUntil(
            [&] {
                m_window = m_box = None;
                const std::vector<Window> windows = clientWindows(display());
                for (const Window window : windows)
                    if (windowTitle(display(), window)
                            .contains(QStringLiteral("not for diagnostic use"))
                        && facts(display(), window).viewable)
                        m_window = window;
                // The only other window of the screen: the test's X server has no other
                // application.
                for (const Window window : windows)
                    if (m_window != None && window != m_window && facts(display(), window).viewable)
                        m_box = window;
                return m_box != None;
            },
            60);
    }

    /// The screen where the box is, once it shows the box's title, its moving bar and its
    /// Cancel button (the screen is read until the box has been painted).
    QImage readTheBox(QRect &at)
    {
        at = facts(display(), m_box).onScreen;
        QImage seen;
        pollUntil(
            [&] {
                seen = readPixels(display(), DefaultRootWindow(display()), at);
                const QRect whole = seen.rect();
                return pixelsOf(seen, kText, whole) > 100 && pixelsOf(seen, kBar, whole) > 100
                       && pixelsOf(seen, kButtonFace, whole) > 500;
            },
            30);
        return seen;
    }

    void saveScreen(const QString &name)
    {
        const QString pictures = qEnvironmentVariable("VINDRA_SCREENSHOTS");
        if (!pictures.isEmpty())
            readPixels(display(), DefaultRootWindow(display()), m_server.screen())
                .save(pictures + QStringLiteral("/real-screen-loading-%1.png").arg(name));
    }

    /// Closes the window as the window manager does and waits for the application to end and
    /// for the server to see the download hang up. Reports how long each took.
    void closeTheWindowAndSeeEverythingEnd()
    {
        QElapsedTimer sinceClose;
        sinceClose.start();
        closeAsTheWindowManagerDoes(display(), m_window);
        qint64 hungUpAfter = -1, endedAfter = -1;
        // Generous bounds against a hang, not measures of speed.
        EXPECT_TRUE(pollUntil(
            [&] {
                if (hungUpAfter < 0 && m_web.tricklingReplies() == 0)
                    hungUpAfter = sinceClose.elapsed();
                if (endedAfter < 0 && m_application.state() == QProcess::NotRunning)
                    endedAfter = sinceClose.elapsed();
                m_application.waitForFinished(20);
                return hungUpAfter >= 0 && endedAfter >= 0;
            },
            60))
            << "the download " << (hungUpAfter < 0 ? "goes on" : "ended") << ", the application "
            << (endedAfter < 0 ? "runs on" : "ended") << "\n"
            << output();
        std::cout << "closed during the download: the server saw the hang-up after " << hungUpAfter
                  << " ms, the application ended after " << endedAfter << " ms\n";
        RecordProperty("hang_up_ms", int(hungUpAfter));
        RecordProperty("application_end_ms", int(endedAfter));
        if (endedAfter >= 0) {
            EXPECT_EQ(m_application.exitStatus(), QProcess::NormalExit) << output();
            EXPECT_EQ(m_application.exitCode(), 0) << output();
        }
    }

    TemporaryDirectory m_folder;
    XServerWithWindowManager m_server;
    WindowsMayVanish m_windowsMayVanish;
    LoopbackHttpServer m_web;
    QProcess m_application;
    QByteArray m_output;
    Window m_window = None;
    Window m_box = None;
};

// The box is on the screen, read from the root window as the user sees it: its title, its
// moving bar and its Cancel button where the box is, and the same as the box holds itself.
// Closing the window then ends the download and the application.
TEST_F(RealScreenDownload, ClosingTheWindowDuringADownloadEndsTheDownloadAndTheProcess)
{
    ASSERT_TRUE(waitForTheLoadingBox()) << output();
    QRect at;
    const QImage seen = readTheBox(at);
    saveScreen(QStringLiteral("box"));
    const QRect whole = seen.rect();
    EXPECT_GT(pixelsOf(seen, kText, whole), 100) << "the title \"Loading scan.nii...\"";
    EXPECT_GT(pixelsOf(seen, kBar, whole), 100) << "the busy bar";
    EXPECT_GT(pixelsOf(seen, kButtonFace, whole), 500) << "the Cancel button";
    const QImage own = readPixels(display(), m_box, QRect(QPoint(0, 0), at.size()));
    // The bar may move between the two reads; all else is the same.
    const QRect bar = extentOf(seen, kBar, whole).adjusted(0, -2, 0, 2);
    EXPECT_LE(shareChanged(seen, own, bar), 0.02) << "the screen does not show what the box holds";

    closeTheWindowAndSeeEverythingEnd();
}

// The box's Cancel, clicked: the download ends, the box goes and the window stays with what it
// showed. Closing the window then ends the application.
TEST_F(RealScreenDownload, CancelEndsTheDownloadAndTheWindowStaysUntilItIsClosed)
{
    ASSERT_TRUE(waitForTheLoadingBox()) << output();
    QRect at;
    const QImage seen = readTheBox(at);
    // The button below the bar, where its face is on the screen.
    const QRect belowTheBar(0, seen.height() / 2, seen.width(), seen.height() - seen.height() / 2);
    const QRect cancel = extentOf(seen, kButtonFace, belowTheBar);
    ASSERT_FALSE(cancel.isEmpty()) << "no Cancel button on the screen";
    QElapsedTimer sinceCancel;
#ifdef VINDRA_HAVE_XTEST
    clickAt(display(), at.topLeft() + cancel.center());
    sinceCancel.start();
#else
    GTEST_SKIP() << "XTest is not available";
#endif

    EXPECT_TRUE(pollUntil([&] { return m_web.tricklingReplies() == 0; }, 60))
        << "the download goes on after Cancel";
    std::cout << "Cancel clicked: the server saw the hang-up after " << sinceCancel.elapsed()
              << " ms\n";
    EXPECT_TRUE(pollUntil([&] { return !facts(display(), m_box).viewable; }, 60))
        << "the box stays after Cancel";
    saveScreen(QStringLiteral("cancelled"));
    // The box is gone from the screen, the window is still there and the application runs.
    const QImage after = readPixels(display(), DefaultRootWindow(display()), at);
    EXPECT_GE(shareChanged(seen, after), 0.3);
    EXPECT_TRUE(facts(display(), m_window).viewable);
    EXPECT_FALSE(m_application.waitForFinished(0)) << output();
    EXPECT_EQ(m_web.requestCount(), 1u) << "the download was started again";

    closeTheWindowAndSeeEverythingEnd();
}

}  // namespace
}  // namespace Quarvex::Testing
