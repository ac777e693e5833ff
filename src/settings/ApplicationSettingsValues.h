#pragma once

#include "common/AnimationSettings.h"

#include <QColor>

#include <cstdint>
#include <functional>
#include <string>

namespace Quarvex {

class VindraSettings;

namespace Filesystem {
class Directory;
}

/// The application settings as the application page shows them. Colours are 8-bit; the stored
/// alpha is not shown (a colour read from the settings is opaque).
struct ApplicationSettingsValues
{
    bool enableExperiments = false;
    bool link2DAnd3DOpacity = true;
    uint32_t thumbnailCacheSize = 100;
    uint32_t dicomCacheSize = 1024;
    uint32_t undoCacheSize = 256;
    int logLevel = 3;
    bool redoWithCtrlY = true;
    uint32_t pageStep = 20;
    bool live3DLabelUpdate = false;
    bool recordUndoPaintBrush = true;
    int alignViewsToVoxelGrid = 1;
    int volumeRendererInteractionLod = 2;
    int volumeRendererInteractionLodSizeThreshold = 128;
    bool showPatientInformation = false;
    int animationsMode = 4;
    std::string quarvexHalvardPath;
    int displayWidgetViewBorderSize = 1;
    QColor displayWidgetBackground;
    QColor maskRenderingColor;
    bool showLabelMapContours = true;
    std::string modelsLocalDir;
    bool localCacheEnabled = false;
    int localCacheMaxSizeMB = 500;

    /// The values of a settings record; an empty models folder reads as the default folder.
    static ApplicationSettingsValues fromSettings(const VindraSettings &settings);

    bool operator==(const ApplicationSettingsValues &other) const;
    bool operator!=(const ApplicationSettingsValues &other) const { return !(*this == other); }
};

/// Writes the values that differ into a fresh settings record and sets the log level at once;
/// with caching off empties `cacheFolder`; then runs `downloads` (the chosen models, which
/// answers whether it ran any). When something changed, or downloads ran, stores the record,
/// applies the animation settings and emits VindraSettings::settingsChanged. Returns whether a
/// value changed. GUI thread.
bool applyApplicationSettings(const ApplicationSettingsValues &values,
                              const Filesystem::Directory &cacheFolder,
                              const std::function<bool()> &downloads = {});

}  // namespace Quarvex
