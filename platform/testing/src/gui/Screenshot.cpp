#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace Quarvex::Testing {

bool saveScreenshot(QWidget *widget, const QString &path, int eventRounds)
{
    for (int i = 0; i < eventRounds; ++i)
        QApplication::processEvents();
    if (!widget || !widget->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace Quarvex::Testing
