#pragma once

#include "support/SampleProjectOnDisk.h"

#include <QPoint>
#include <QString>

class QWidget;

namespace Quarvex {
class MainWindowBase;
}

namespace Quarvex::PluginTesting {

/// Loads libTessplug from the build's plug-in folder through the platform's plug-in manager,
/// once per process, as a host does; true when it is loaded.
bool loadTessplug();

/// Writes the sample project (datasets "Case 001", ... of 96 x 96 x 24 voxels, label layer
/// "Organs" with Liver and Lesion) into `folder` and returns the folder.
QString writeProject(const QString &folder, int datasets = 2,
                     Testing::SampleLayers layers = Testing::SampleLayers::Labels);

/// Non-zero voxels of the native label file.
long long labelledVoxels(const QString &qvfPath);

/// Picks the Brush in a tool chooser under `panel`, makes it `sizeMm` wide and drags with the
/// left button across the host's display from `from` to `to` (in percent of the canvas), as a
/// user would. False when no chooser there offers the Brush.
bool paintWithBrush(MainWindowBase &host, QWidget *panel, double sizeMm = 15.0,
                    QPoint from = {15, 20}, QPoint to = {30, 30});

}  // namespace Quarvex::PluginTesting
