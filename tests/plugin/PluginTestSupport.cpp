/*
 * Shared helpers for the plug-in tests: loading the plug-in, writing a sample project, counting
 * labels in a saved file and painting with synthetic mouse events. A test typically loads the
 * plug-in before it creates a host, paints through the host's canvas, and then counts voxels in
 * the file that was saved.
 */
#include "PluginTestSupport.h"

#include "io/QvfStorage.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/IO/FileLoader.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMouseEvent>

namespace Quarvex::PluginTesting {

bool loadTessplug()
{
    // The static is initialised once, so a failed load is remembered too: later calls return false
    // without another attempt.
    static const bool loaded = [] {
        PluginManager::get().loadPlugins({PLUGIN_DIR}, "libTessplug.so", true);
        for (const PluginManager::Record &record : PluginManager::get().entries())
            if (record.name == "Quarvex.Tessplug")
                return record.state == PluginManager::State::Loaded;
        return false;
    }();
    return loaded;
}

QString writeProject(const QString &folder, int datasets, Testing::SampleLayers layers)
{
    Testing::writeSampleProjectOnDisk(folder, datasets, layers);
    return folder;
}

long long labelledVoxels(const QString &qvfPath)
{
    IO::FileLoader loader;
    // An unreadable file, or below one without an image, gives -1, which keeps it apart from a
    // readable label map with no labels (0).
    if (!loader.load(Filesystem::Path(qvfPath.toStdString())))
        return -1;
    std::unique_ptr<SharedImageSet> labels = loader.output().extractFirstImage();
    if (!labels)
        return -1;
    long long count = 0;
    for (int f = 0; f < labels->size(); ++f) {
        const MemImage *mem = labels->mem(f);
        for (std::size_t i = 0; i < mem->elements(); ++i)
            count += mem->valueAtIndex(i) != 0 ? 1 : 0;
    }
    return count;
}

bool paintWithBrush(MainWindowBase &host, QWidget *panel, double sizeMm, QPoint from, QPoint to)
{
    bool picked = false;
    // Each chooser that offers the Brush is switched, not just the first one found.
    for (auto *chooser : panel->findChildren<QComboBox *>()) {
        const int index = chooser->findText(QStringLiteral("Brush"));
        if (index >= 0) {
            chooser->setCurrentIndex(index);
            picked = true;
        }
    }
    if (!picked)
        return false;
    for (auto *size : panel->findChildren<QDoubleSpinBox *>())
        if (size->suffix().contains(QStringLiteral("mm")))
            size->setValue(sizeMm);
    QWidget *canvas = host.displayWidget()->canvas();
    // Percent to pixels in whole numbers: on a canvas 800 wide, 15 percent is 800 * 15 / 100 =
    // 120.
    const auto at = [canvas](QPoint percent) {
        return QPoint(canvas->width() * percent.x() / 100, canvas->height() * percent.y() / 100);
    };
    const QPoint start = at(from);
    const QPoint end = at(to);
    QMouseEvent press(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    for (int i = 1; i <= 10; ++i) {
        // Multiplying before dividing makes the last step land exactly on the end: for a distance
        // of 45, step 10 gives 450 / 10 = 45. A move is caused by no button, while the left one is
        // reported as held.
        QMouseEvent move(QEvent::MouseMove, start + (end - start) * i / 10, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(canvas, &release);
    return true;
}

}  // namespace Quarvex::PluginTesting
