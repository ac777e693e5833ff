// The project window on a real X screen (Xvfb of 1600 x 1000 with openbox), opened on a volume
// with `open-project <folder> -d <id>` and used by ProjectWindowDriver.cpp: keys and clicks
// come through the X server as the keyboard and the mouse send them, and what the user meets
// is read back from the screen. With $VINDRA_SCREENSHOTS set, the screen is saved there as
// real-screen-*.png. Skips when Xvfb or openbox is missing.
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/FixtureProject.h"
#include "support/PrintQString.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QColor>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

// Xlib after the headers that use Eigen and Qt: its macros (Success, Status) clash with them.
#include "RealScreen.h"

#ifdef VINDRA_HAVE_XTEST
#include <X11/keysym.h>
#endif

namespace Quarvex::Testing {
namespace {

/// The fixture project with its first volume (the second dataset) related to its other volume
/// (the sixth), and the application under a scripted user on the test's own X screen.
class RealScreenUse : public ::testing::Test
{
public:
    static void closes(DrivenApplication &application)
    {
        QStringList words;
        EXPECT_TRUE(application.next(QStringLiteral("done"), words)) << application.output();
        EXPECT_EQ(application.finish(), 0) << application.output();
    }

    /// Starts the application on the volume with the driver's `scenario`.
    std::unique_ptr<DrivenApplication> start(const QString &scenario)
    {
        const QString root = QString::fromStdString(m_folder.path());
        auto application = std::make_unique<DrivenApplication>(
            m_server, root + QStringLiteral("/sync-") + scenario, root, scenario);
        EXPECT_TRUE(application->start(
            QStringLiteral(PROJECT_WINDOW_DRIVER),
            {QStringLiteral("open-project"), m_project, QStringLiteral("-d"), m_volume}));
        return application;
    }

    /// The whole screen, saved as real-screen-<name>.png with $VINDRA_SCREENSHOTS set.
    QImage screen(const QString &name) const
    {
        const QImage whole = readPixels(m_server.display(), DefaultRootWindow(m_server.display()),
                                        m_server.screen());
        const QString pictures = qEnvironmentVariable("VINDRA_SCREENSHOTS");
        if (!pictures.isEmpty())
            whole.save(pictures + QStringLiteral("/real-screen-%1.png").arg(name));
        return whole;
    }

    /// The driver's window id and the rectangle in its "driver: <what> 0x<id> x,y,w,h" line.
    static Window windowOf(const QStringList &words)
    {
        return Window(words.value(0).toULongLong(nullptr, 16));
    }
    static QRect rectOf(const QString &text)
    {
        const QStringList n = text.split(QLatin1Char(','));
        return n.size() == 4 ? QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt())
                             : QRect();
    }

    Display *display() const { return m_server.display(); }
    const QString &projectFolder() const { return m_project; }

protected:
    void SetUp() override
    {
        QString why;
        if (!XServerWithWindowManager::available(why) || !m_server.start(why))
            GTEST_SKIP() << why.toStdString();
        m_project = QString::fromStdString(m_folder.path()) + QStringLiteral("/project");
        const auto project = writeFixtureProject(m_project, FixtureOptions{6, true});
        DataDescriptor &volume = *project->descriptors()[1];
        ASSERT_EQ(volume.imageMetadata().slices, 12);
        ASSERT_TRUE(volume.addRelatedData({project->descriptors()[5]->identifier(), {}}));
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_project, std::move(db)));
        m_volume = volume.identifier();
    }

    TemporaryDirectory m_folder;
    XServerWithWindowManager m_server;
    QString m_project;
    QString m_volume;
};

// The window's least size grows once the page shows a related dataset's controls: the window
// grows with it, and the window manager keeps its top left corner where it was. Placed in the
// bottom right corner of the screen, it must come back onto it, frame and all.
TEST_F(RealScreenUse, AWindowThatGrowsByItselfStaysOnTheScreen)
{
    const auto application = start(QStringLiteral("grow"));
    QStringList placed, grown;
    ASSERT_TRUE(application->next(QStringLiteral("placed"), placed)) << application->output();
    ASSERT_TRUE(application->next(QStringLiteral("grown"), grown)) << application->output();
    const QRect before = rectOf(placed.value(1));
    const QRect after = rectOf(grown.value(1));
    screen(QStringLiteral("grown"));
    const WindowFacts shown = facts(m_server.display(), windowOf(grown));
    EXPECT_TRUE(application->release(QStringLiteral("grown")));

    EXPECT_GT(after.height(), before.height()) << "the related dataset's controls need room";
    const QRect framed = shown.framed();
    EXPECT_TRUE(m_server.screen().contains(framed))
        << "framed at " << framed.x() << "," << framed.y() << " " << framed.width() << "x"
        << framed.height();
    closes(*application);
}

// Interactive Segmentation's first run finds no background seed: its yellow bar says so, in
// sight on the tool page of a window of the size it opens at.
TEST_F(RealScreenUse, TheMissingSeedsWarningIsInSightWhenItAppears)
{
    const auto application = start(QStringLiteral("seeds"));
    QStringList seeds;
    ASSERT_TRUE(application->next(QStringLiteral("seeds"), seeds)) << application->output();
    const QImage whole = screen(QStringLiteral("seeds"));
    EXPECT_TRUE(application->release(QStringLiteral("seeds")));

    EXPECT_EQ(seeds.value(4), QStringLiteral("1")) << "the bar lies outside the page's view";
    // The screen shows the bar's yellow where the bar is.
    const QRect bar = rectOf(seeds.value(2)).intersected(whole.rect());
    ASSERT_FALSE(bar.isEmpty());
    const QColor yellow(0xe3, 0xc5, 0x67);
    int matching = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y)
        for (int x = bar.left(); x <= bar.right(); ++x) {
            const QColor seen = whole.pixelColor(x, y);
            matching += std::abs(seen.red() - yellow.red())
                                    + std::abs(seen.green() - yellow.green())
                                    + std::abs(seen.blue() - yellow.blue())
                                < 24
                            ? 1
                            : 0;
        }
    EXPECT_GT(matching, bar.width() * bar.height() / 2)
        << "bar at " << seeds.value(2).toStdString() << " shows "
        << whole.pixelColor(bar.center()).name().toStdString();
    closes(*application);
}

#ifdef VINDRA_HAVE_XTEST
/// The pixels of `area` that differ between two pictures of the screen.
int changedPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            changed += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return changed;
}

/// Opens the dialog of `scenario` and moves the keyboard focus through its controls with Tab:
/// each control must look different while it has the focus, by about a side of its frame or
/// more (a text cursor alone is not enough). Every step is saved as
/// real-screen-<scenario>-focus-<n>-<control>.png with $VINDRA_SCREENSHOTS set.
void everyControlShowsTheFocus(RealScreenUse &test, const QString &scenario, int leastControls)
{
    // The import dialog reads a data list of one of the project's images: its list controls and
    // its Import button take the focus then.
    const QDir data(test.projectFolder() + QStringLiteral("/data"));
    const QStringList images = data.entryList({QStringLiteral("*.qvf")}, QDir::Files);
    ASSERT_FALSE(images.isEmpty());
    const QString list = test.projectFolder() + QStringLiteral("/../list.txt");
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data.filePath(images.front()).toUtf8() + '\n');
    file.close();
    qputenv("VINDRA_DATA_LIST", QDir::cleanPath(list).toUtf8());
    const auto application = test.start(scenario);
    QStringList dialog;
    ASSERT_TRUE(application->next(QStringLiteral("dialog"), dialog)) << application->output();
    Display *display = test.display();
    // The pointer away from the dialog: no control shows a hover.
    XTestFakeMotionEvent(display, DefaultScreen(display), 0, 0, 0);
    XSync(display, False);

    struct Step
    {
        QString control;
        QRect area;
        QImage screen;
    };
    std::vector<Step> steps;
    const auto same
        = [](const Step &a, const Step &b) { return a.control == b.control && a.area == b.area; };
    for (int n = 0; n < 40; ++n) {
        tapKey(display, XK_Tab);
        QStringList focus;
        ASSERT_TRUE(application->next(QStringLiteral("focus"), focus)) << application->output();
        Step step{focus.value(0), test.rectOf(focus.value(1)), QImage()};
        // Round once; a table keeps Tab for its cells.
        if (!steps.empty() && (same(step, steps.front()) || same(step, steps.back())))
            break;
        step.screen
            = test.screen(QStringLiteral("%1-focus-%2-%3").arg(scenario).arg(n).arg(step.control));
        steps.push_back(std::move(step));
    }
    EXPECT_GE(int(steps.size()), leastControls);
    for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
        const Step &focused = steps[k];
        const QRect area = focused.area.intersected(focused.screen.rect());
        const int changed = changedPixels(focused.screen, steps[k + 1].screen, area);
        EXPECT_GE(changed, area.width() + area.height())
            << focused.control.toStdString() << " shows no mark of the focus";
    }
    EXPECT_TRUE(application->release(scenario));
    RealScreenUse::closes(*application);
}

TEST_F(RealScreenUse, EveryControlOfTheImportDialogShowsTheKeyboardFocus)
{
    // The path field, "...", the lists, the copy-or-link list, Import and the tab row.
    everyControlShowsTheFocus(*this, QStringLiteral("import"), 6);
}

TEST_F(RealScreenUse, EveryControlOfTheSettingsDialogShowsTheKeyboardFocus)
{
    everyControlShowsTheFocus(*this, QStringLiteral("settings"), 4);
}

// The tool keys choose the n-th tool of the chooser, and the same key again goes back, wherever
// the keyboard focus is in the window: after a click in the axial view, and with the focus on a
// list control of the page (which would open its list at F4).
TEST_F(RealScreenUse, ToolKeysReachTheToolsWhereverTheKeyboardFocusIs)
{
    const auto application = start(QStringLiteral("keys"));
    QStringList offered, chooser, ready;
    ASSERT_TRUE(application->next(QStringLiteral("tools"), offered)) << application->output();
    ASSERT_TRUE(application->next(QStringLiteral("chooser"), chooser)) << application->output();
    ASSERT_TRUE(application->next(QStringLiteral("ready"), ready)) << application->output();
    const QStringList tools = offered.join(QLatin1Char(' ')).split(QLatin1Char('|'));
    ASSERT_GE(tools.size(), 6) << offered.join(QLatin1Char(' ')).toStdString();
    const QPoint axial(ready.value(1).toInt(), ready.value(2).toInt());
    const QPoint list(ready.value(4).toInt(), ready.value(5).toInt());
    Display *display = m_server.display();

    // The tool current after the key the user types, and whether a list is open then.
    const auto typed = [&](KeySym key, const char *name) -> QString {
        tapKey(display, key);
        QStringList after;
        while (application->next(QStringLiteral("after"), after))
            if (after.value(0) == QLatin1String(name))
                return after.mid(1).join(QLatin1Char(' '));
        ADD_FAILURE() << "no answer to " << name << ":\n" << application->output();
        return QString();
    };
    const auto current = [](const QString &tool) { return QStringLiteral("popup=0 tool=") + tool; };

    // The chooser as the screen shows it once the axial view has the focus: its picture names
    // the current tool (and a focus mark on it would differ from then on).
    const QRect chooserArea = rectOf(chooser.value(0));
    screen(QStringLiteral("keys-start"));
    clickAt(display, axial);
    QStringList clicked;
    ASSERT_TRUE(application->next(QStringLiteral("clicked"), clicked)) << application->output();
    const QImage first = screen(QStringLiteral("keys-clicked")).copy(chooserArea);
    // Whether the chooser comes to show the first tool (`shown`) or another: a page that is
    // switched may paint once more after the answer, so the screen is read until it does or
    // some seconds went by.
    const auto comesToShowFirst = [&](const QString &name, bool shown) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const bool same = screen(name).copy(chooserArea) == first;
            if (same == shown || std::chrono::steady_clock::now() > end)
                return same;
            QThread::msleep(50);
        }
    };
    EXPECT_EQ(typed(XK_F6, "F6"), current(tools[5]));
    EXPECT_FALSE(comesToShowFirst(QStringLiteral("keys-f6"), false))
        << "the screen still shows the first tool";
    EXPECT_EQ(typed(XK_F6, "F6"), current(tools[0])) << "the same key again goes back";
    EXPECT_TRUE(comesToShowFirst(QStringLiteral("keys-f6-again"), true));

    // The list control takes the focus when clicked; Escape closes its list and leaves the
    // focus there.
    QStringList popup;
    clickAt(display, list);
    ASSERT_TRUE(application->next(QStringLiteral("popup"), popup)) << application->output();
    ASSERT_EQ(popup.value(0), QStringLiteral("shown"));
    tapKey(display, XK_Escape);
    ASSERT_TRUE(application->next(QStringLiteral("popup"), popup)) << application->output();
    ASSERT_EQ(popup.value(0), QStringLiteral("hidden"));
    EXPECT_EQ(typed(XK_F4, "F4"), current(tools[3]));
    screen(QStringLiteral("keys-f4"));
    EXPECT_EQ(typed(XK_F2, "F2"), current(tools[1]));

    // Whatever went wrong, no list stays open over the close.
    tapKey(display, XK_Escape);
    EXPECT_TRUE(application->release(QStringLiteral("keys")));
    closes(*application);
}

/// Presses and releases mouse button `button` at `at`, as the mouse does it.
void clickWith(Display *display, const QPoint &at, unsigned button)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), at.x(), at.y(), 0);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XSync(display, False);
}

/// The pixels of `area` in `picture` that differ from `plain` by more than a shade.
int markedPixels(const QImage &plain, const QImage &picture, const QRect &area)
{
    int marked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor a = plain.pixelColor(x, y), b = picture.pixelColor(x, y);
            marked += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                                  + std::abs(a.blue() - b.blue())
                              > 60
                          ? 1
                          : 0;
        }
    return marked;
}

// A closed contour drawn on the volume in the axial view, as the user draws it: Space, three
// corners clicked, the fourth closing it with a right click, Return. The right click opens no
// menu, Return accepts the contour into the contour list, and once accepted the axial view goes
// on showing it through all four corners and the 3D view shows it too. On a volume a contour is
// an outline: the label map stays as it was. Saved as real-screen-contour-*.png with
// $VINDRA_SCREENSHOTS set.
TEST_F(RealScreenUse, AContourAcceptedOnAVolumeStaysInSight)
{
    const auto application = start(QStringLiteral("contour"));
    QStringList ready;
    ASSERT_TRUE(application->next(QStringLiteral("contour"), ready)) << application->output();
    const QRect axial = rectOf(ready.value(2));
    const QRect view3D = rectOf(ready.value(4));
    std::vector<QPoint> corners;
    for (const QString &corner : ready.mid(6, 4)) {
        const QStringList xy = corner.split(QLatin1Char(','));
        corners.emplace_back(xy.value(0).toInt(), xy.value(1).toInt());
    }
    ASSERT_EQ(corners.size(), 4u) << ready.join(QLatin1Char(' ')).toStdString();
    for (const QPoint &corner : corners)
        ASSERT_TRUE(axial.contains(corner)) << ready.join(QLatin1Char(' ')).toStdString();
    Display *display = m_server.display();

    // What the tool and the label map hold once the application has handled the key or click.
    const auto after = [&](const char *what) -> QStringList {
        QStringList words;
        while (application->next(QStringLiteral("after"), words))
            if (words.value(0) == QLatin1String(what))
                return words;
        ADD_FAILURE() << "no answer to " << what << ":\n" << application->output();
        return {};
    };
    const auto has = [](const QStringList &words, const char *fact) {
        return words.contains(QLatin1String(fact));
    };

    // The pointer in the middle of the square: the view takes the keyboard.
    const QPoint middle = (corners[0] + corners[2]) / 2;
    clickWith(display, middle, 1);
    const QStringList before = after("click");
    const QImage plain = screen(QStringLiteral("contour-start"));
    tapKey(display, XK_space);
    EXPECT_TRUE(has(after("Space"), "drawing=1")) << application->output();
    for (int corner = 0; corner < 3; ++corner) {
        clickWith(display, corners[std::size_t(corner)], 1);
        after("click");
    }
    clickWith(display, corners[3], 3);
    const QStringList closed = after("right-click");
    EXPECT_TRUE(has(closed, "closed=1")) << closed.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(has(closed, "popup=0")) << "a menu came up over the right click that closed it";
    const QImage drawn = screen(QStringLiteral("contour-before-accept"));

    tapKey(display, XK_Return);
    const QStringList accepted = after("Return");
    EXPECT_TRUE(has(accepted, "drawing=0")) << accepted.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(has(accepted, "rows=1")) << accepted.join(QLatin1Char(' ')).toStdString();
    // The voxels inside and outside the square hold what they held.
    EXPECT_EQ(accepted.mid(4, 2), before.mid(4, 2))
        << accepted.join(QLatin1Char(' ')).toStdString();
    const QImage shown = screen(QStringLiteral("contour-after-accept"));
    EXPECT_GT(markedPixels(plain, shown, view3D.intersected(shown.rect())), 40)
        << "the 3D view does not show the accepted contour";

    // The outline runs through each corner over the slice, in the drawing and after the
    // accept.
    for (std::size_t corner = 0; corner < 4; ++corner) {
        const QRect around(corners[corner] - QPoint(3, 3), QSize(7, 7));
        SCOPED_TRACE(corner);
        EXPECT_GT(markedPixels(plain, drawn, around), 4) << "the drawing does not show it";
        EXPECT_GT(markedPixels(plain, shown, around), 4) << "the accepted contour is not shown";
    }
    tapKey(display, XK_Escape);
    EXPECT_TRUE(application->release(QStringLiteral("contour")));
    closes(*application);
}
#endif

}  // namespace
}  // namespace Quarvex::Testing
