/*
 * Checks the geometry behind restoring a window: fitWindowToScreens moves and sizes a rectangle to
 * fit the given screens, and savedFrameMargins works out the window frame's widths from saved
 * geometry bytes. Screens and bytes are made up here, so no window or real screen is needed.
 */
#include "app/WindowPlacement.h"

#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

namespace Quarvex::Vindra {
namespace {

struct PlacementCase
{
    const char *name;
    QRect window;
    std::vector<QRect> screens;
    QSize minimum;
    // Widths in the order left, top, right, bottom, added outside the window rectangle.
    QMargins frame;
    QRect expected;
};

// Two screens side by side, the second one smaller and lower: 1600x900 at 0,0 (a task bar of
// 40 pixels at its bottom) and 1280x1024 at 1600,0.
const QRect kLeft(0, 0, 1600, 860);
const QRect kRight(1600, 0, 1280, 1024);

TEST(WindowPlacement, TheWindowEndsOnTheScreenThatHoldsMostOfIt)
{
    // A window that fits is moved, not shrunk: at x 300 with width 1512 it would end at 1812, so x
    // becomes 1600 - 1512 = 88. On the second screen the right edge is 1600 + 1280 = 2880, which
    // gives x 2880 - 1000 = 1880 and y 1024 - 700 = 324.
    const PlacementCase cases[] = {
        {"inside stays", QRect(100, 80, 1000, 700), {kLeft}, {}, {}, QRect(100, 80, 1000, 700)},
        {"partly off to the right moves left",
         QRect(300, 50, 1512, 800),
         {kLeft},
         {},
         {},
         QRect(88, 50, 1512, 800)},
        {"larger than the screen is fitted",
         QRect(-50, -30, 1900, 1000),
         {kLeft},
         {},
         {},
         QRect(0, 0, 1600, 860)},
        {"off every screen comes to the first",
         QRect(5000, 3000, 800, 600),
         {kLeft, kRight},
         {},
         {},
         QRect(800, 260, 800, 600)},
        {"mostly on the second screen stays there",
         QRect(2000, 600, 1000, 700),
         {kLeft, kRight},
         {},
         {},
         QRect(1880, 324, 1000, 700)},
        {"the frame stays on the screen too",
         QRect(0, 0, 1000, 700),
         {kLeft},
         {},
         QMargins(1, 20, 1, 5),
         QRect(1, 20, 1000, 700)},
        {"narrower than its minimum grows to it on the screen",
         QRect(300, 50, 1100, 700),
         {kLeft},
         QSize(1450, 780),
         {},
         QRect(150, 50, 1450, 780)},
        {"a minimum wider than the screen keeps the left edge",
         QRect(200, 10, 1700, 700),
         {kLeft},
         QSize(1650, 300),
         {},
         QRect(0, 10, 1700, 700)},
    };
    for (const PlacementCase &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fitWindowToScreens(row.window, row.screens, row.minimum, row.frame),
                  row.expected);
    }
}

QByteArray savedGeometry(const QRect &frame, const QRect &normal, bool maximized)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    // QDataStream writes no field names or types, so the order and the integer widths are the
    // format; changing a cast shifts everything after it.
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << normal << qint32(0)
           << quint8(maximized) << quint8(0) << qint32(1600) << normal;
    return bytes;
}

TEST(WindowPlacement, TheSavedFrameIsReadFromTheSavedGeometry)
{
    // The margins are the gaps between the two rectangles: left 100 - 99 = 1, top 100 - 80 = 20,
    // right 901 - 900 = 1, bottom 705 - 700 = 5.
    EXPECT_EQ(
        savedFrameMargins(savedGeometry(QRect(99, 80, 802, 625), QRect(100, 100, 800, 600), false)),
        QMargins(1, 20, 1, 5));
    // A maximized frame does not surround the normal rectangle, so their difference says nothing
    // about the frame's widths and no margins are given.
    EXPECT_FALSE(
        savedFrameMargins(savedGeometry(QRect(0, 0, 1600, 900), QRect(100, 100, 800, 600), true)));
    EXPECT_FALSE(savedFrameMargins(QByteArray("not a geometry")));
    EXPECT_FALSE(savedFrameMargins(QByteArray()));
}

}  // namespace
}  // namespace Quarvex::Vindra
