// What a user without a compositor sees: the application under an X server of its own (Xvfb)
// with a plain window manager (openbox), driven by RealScreenDriver.cpp, and the screen read
// back from the X server with Xlib while a question box, a file dialog and a combo box's list
// are open over the main window. Each window is read twice: from the root window (the
// screen's own pixels) and by its id. Skips when Xvfb or openbox is missing.
#include "DriverProcess.h"
#include "project/Project.h"
#include "support/FixtureProject.h"
// Xlib after the headers that use Eigen and Qt: its macros (Success, Status) clash with them.
#include "RealScreen.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace Quarvex::Testing {
namespace {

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

TEST(RealScreen, BoxesDialogsAndListsOverTheMainWindowAreOnTheScreen)
{
    QString why;
    if (!XServerWithWindowManager::available(why))
        GTEST_SKIP() << why.toStdString();
    XServerWithWindowManager server;
    if (!server.start(why))
        GTEST_SKIP() << why.toStdString();
    Display *display = server.display();
    const Window root = DefaultRootWindow(display);
    const QRect screen = server.screen();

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
                const QRect framed = shown.framed();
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
