#pragma once

#include <QString>

class QRect;
class QWidget;

namespace Quarvex::Testing {

/// Lets pending layout settle for `eventRounds` rounds of the event loop, then grabs `widget` into
/// the PNG at `path`. Prints the path on success; on failure (no widget, or the file could not be
/// written) complains on stderr and returns false.
bool saveScreenshot(QWidget *widget, const QString &path, int eventRounds);

/// The output folder of a screenshot program (its first argument), and whether every screenshot
/// written into it could be written.
class ScreenshotFolder
{
public:
    /// Creates the folder named by argv[1]. Without that argument, prints
    /// "usage: <program> <output folder>" on stderr and stays closed.
    ScreenshotFolder(int argc, char **argv, const char *program);

    bool isOpen() const { return m_open; }
    const QString &path() const { return m_path; }
    /// saveScreenshot of `widget` into the folder as `name`; a failure makes exitCode() 1.
    void save(QWidget *widget, const QString &name, int eventRounds);
    /// Grabs `area` (global coordinates) of the screen that shows `window` as `name`: windows of
    /// their own that lie over it (dialogs, notes) are in the picture too. A failure makes
    /// exitCode() 1.
    void saveScreenArea(QWidget *window, const QRect &area, const QString &name);
    /// 0 when every screenshot was written, else 1.
    int exitCode() const { return m_failures == 0 ? 0 : 1; }

private:
    bool m_open = false;
    QString m_path;
    int m_failures = 0;
};

}  // namespace Quarvex::Testing
