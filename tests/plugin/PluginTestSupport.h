#pragma once

#include "support/SampleProjectOnDisk.h"

#include <QString>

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

}  // namespace Quarvex::PluginTesting
