/*
 * Saves pictures of widgets or screen areas for command-line programs, printing each written path
 * to stdout and each failure to stderr. ScreenshotFolder takes its folder from the first argument,
 * prefixes it to the names and counts failed saves.
 */
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace Quarvex::Testing {

bool saveScreenshot(QWidget *widget, const QString &path, int eventRounds)
{
    // Lets pending layout and paint work finish before the grab; zero rounds grab at once.
    for (int i = 0; i < eventRounds; ++i)
        QApplication::processEvents();
    if (!widget || !widget->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

ScreenshotFolder::ScreenshotFolder(int argc, char **argv, const char *program)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", program);
        return;
    }
    m_open = true;
    m_path = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(m_path);
}

void ScreenshotFolder::save(QWidget *widget, const QString &name, int eventRounds)
{
    if (!saveScreenshot(widget, m_path + QLatin1Char('/') + name, eventRounds))
        ++m_failures;
}

// Copies pixels from the screen rather than rendering a widget, so overlapping windows such as
// popups are included. It processes no events, so the content must be on screen already.
void ScreenshotFolder::saveScreenArea(QWidget *window, const QRect &area, const QString &name)
{
    const QString path = m_path + QLatin1Char('/') + name;
    const QPixmap shot
        = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++m_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

}  // namespace Quarvex::Testing
