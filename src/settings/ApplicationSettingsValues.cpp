/*
 * Moves the application settings between VindraSettings and a plain value struct that can be
 * edited and compared without touching the settings. fromSettings() takes the snapshot, operator==
 * tells whether two snapshots differ, and applyApplicationSettings() writes one back. Writing back
 * changes only the parameters that differ, then stores the settings and emits settingsChanged if a
 * value changed or the download callback reported success. Colours are held as 8-bit QColor in the
 * struct and as vectors of doubles in the settings, so they pass through a conversion each way.
 */
#include "settings/ApplicationSettingsValues.h"

#include "common/AnimationSettings.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "io/LocalDataCache.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>

#include <fmt/format.h>

#include <tuple>

namespace Quarvex {
namespace {

// Drops the stored alpha and rounds each channel to 8 bits by going through rgba(). A channel of
// 0.5 becomes 128.
QColor opaqueColor(const Eigen::Vector4d &rgba)
{
    return QColor(QColor::fromRgbF(rgba[0], rgba[1], rgba[2], 1.0).rgba());
}

// Channels are scaled from 0..255 to 0..1, so 128 becomes about 0.502. opaqueColor() turns that
// back into 128, so an 8-bit opaque colour survives being stored and read again.
Eigen::Vector4d colorToVector(const QColor &color)
{
    return Eigen::Vector4d(color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0,
                           color.alpha() / 255.0);
}

/// Sets the parameter when the value differs; true when it did.
template <class P, class V> bool update(P &parameter, const V &value)
{
    // Comparing first leaves an equal parameter untouched and gives the caller its change flag.
    if (parameter.value() == value)
        return false;
    parameter.setValue(value);
    return true;
}

}  // namespace

ApplicationSettingsValues ApplicationSettingsValues::fromSettings(const VindraSettings &settings)
{
    ApplicationSettingsValues v;
    v.enableExperiments = settings.enableExperiments;
    v.link2DAnd3DOpacity = settings.link2DAnd3DOpacity;
    v.thumbnailCacheSize = settings.thumbnailCacheSize;
    v.dicomCacheSize = settings.dicomCacheSize;
    v.undoCacheSize = settings.undoCacheSize;
    v.logLevel = settings.logLevel;
    v.redoWithCtrlY = settings.redoWithCtrlY;
    v.pageStep = settings.pageStep;
    v.live3DLabelUpdate = settings.live3DLabelUpdate;
    v.recordUndoPaintBrush = settings.recordUndoPaintBrush;
    v.alignViewsToVoxelGrid = settings.alignViewsToVoxelGrid;
    v.volumeRendererInteractionLod = settings.volumeRendererInteractionLod;
    v.volumeRendererInteractionLodSizeThreshold
        = settings.volumeRendererInteractionLodSizeThreshold;
    v.showPatientInformation = settings.showPatientInformation;
    v.animationsMode = settings.animationsMode;
    v.quarvexHalvardPath = settings.quarvexHalvardPath;
    v.displayWidgetViewBorderSize = settings.displayWidgetViewBorderSize;
    v.displayWidgetBackground = opaqueColor(settings.displayWidgetBackground);
    v.maskRenderingColor = opaqueColor(settings.maskRenderingColor);
    v.showLabelMapContours = settings.showLabelMapContours;
    v.modelsLocalDir = settings.modelsLocalDir;
    // An empty setting is shown as the default folder. Applying the snapshot later writes that
    // folder into the setting.
    if (v.modelsLocalDir.empty())
        v.modelsLocalDir = Utils::modelsLocalDirDefault();
    v.localCacheEnabled = settings.localCacheEnabled;
    v.localCacheMaxSizeMB = settings.localCacheMaxSizeMB;
    return v;
}

bool ApplicationSettingsValues::operator==(const ApplicationSettingsValues &o) const
{
    // std::tie compares by reference, without copying the strings. A new field has to go into both
    // lists at the same position, or a difference in it goes unnoticed. The two colours are
    // compared separately by their 8-bit rgba(), since QColor's own equality also looks at the
    // colour spec and the finer 16-bit channels.
    return std::tie(enableExperiments, link2DAnd3DOpacity, thumbnailCacheSize, dicomCacheSize,
                    undoCacheSize, logLevel, redoWithCtrlY, pageStep, live3DLabelUpdate,
                    recordUndoPaintBrush, alignViewsToVoxelGrid, volumeRendererInteractionLod,
                    volumeRendererInteractionLodSizeThreshold, showPatientInformation,
                    animationsMode, quarvexHalvardPath, displayWidgetViewBorderSize,
                    showLabelMapContours, modelsLocalDir, localCacheEnabled, localCacheMaxSizeMB)
               == std::tie(o.enableExperiments, o.link2DAnd3DOpacity, o.thumbnailCacheSize,
                           o.dicomCacheSize, o.undoCacheSize, o.logLevel, o.redoWithCtrlY,
                           o.pageStep, o.live3DLabelUpdate, o.recordUndoPaintBrush,
                           o.alignViewsToVoxelGrid, o.volumeRendererInteractionLod,
                           o.volumeRendererInteractionLodSizeThreshold, o.showPatientInformation,
                           o.animationsMode, o.quarvexHalvardPath, o.displayWidgetViewBorderSize,
                           o.showLabelMapContours, o.modelsLocalDir, o.localCacheEnabled,
                           o.localCacheMaxSizeMB)
           && displayWidgetBackground.rgba() == o.displayWidgetBackground.rgba()
           && maskRenderingColor.rgba() == o.maskRenderingColor.rgba();
}

bool applyApplicationSettings(const ApplicationSettingsValues &v,
                              const Filesystem::Directory &cacheFolder,
                              const std::function<bool()> &downloads)
{
    VindraSettings settings;
    bool changed = false;
    // The |= form evaluates its right side each time. Writing changed || update(...) instead would
    // skip the remaining updates after the first difference.
    changed |= update(settings.enableExperiments, v.enableExperiments);
    changed |= update(settings.link2DAnd3DOpacity, v.link2DAnd3DOpacity);
    changed |= update(settings.thumbnailCacheSize, v.thumbnailCacheSize);
    changed |= update(settings.dicomCacheSize, v.dicomCacheSize);
    changed |= update(settings.undoCacheSize, v.undoCacheSize);
    changed |= update(settings.logLevel, v.logLevel);
    // Takes effect at once on each call, whether or not the level changed and before anything is
    // stored.
    Log::setGlobalLevel(settings.logLevel);
    changed |= update(settings.redoWithCtrlY, v.redoWithCtrlY);
    changed |= update(settings.pageStep, v.pageStep);
    changed |= update(settings.live3DLabelUpdate, v.live3DLabelUpdate);
    changed |= update(settings.recordUndoPaintBrush, v.recordUndoPaintBrush);
    changed |= update(settings.alignViewsToVoxelGrid, v.alignViewsToVoxelGrid);
    changed |= update(settings.volumeRendererInteractionLod, v.volumeRendererInteractionLod);
    changed |= update(settings.volumeRendererInteractionLodSizeThreshold,
                      v.volumeRendererInteractionLodSizeThreshold);
    changed |= update(settings.showPatientInformation, v.showPatientInformation);
    changed |= update(settings.animationsMode, v.animationsMode);
    changed |= update(settings.quarvexHalvardPath, v.quarvexHalvardPath);
    changed |= update(settings.displayWidgetViewBorderSize, v.displayWidgetViewBorderSize);
    changed |= update(settings.displayWidgetBackground, colorToVector(v.displayWidgetBackground));
    changed |= update(settings.maskRenderingColor, colorToVector(v.maskRenderingColor));
    changed |= update(settings.showLabelMapContours, v.showLabelMapContours);
    changed |= update(settings.modelsLocalDir, v.modelsLocalDir);
    changed |= update(settings.localCacheEnabled, v.localCacheEnabled);
    changed |= update(settings.localCacheMaxSizeMB, v.localCacheMaxSizeMB);

    // Runs on each call while the cache is disabled, not only when it has just been switched off.
    // A failure is logged and affects neither the storing below nor the return value.
    if (!settings.localCacheEnabled && !IO::clearLocalCache(cacheFolder))
        QVX_LOG_WARN("DataCache", "Could not clear local cache.");

    // An empty callback counts as no download. Otherwise it runs once, after the parameters were
    // updated but before they are stored.
    const bool downloaded = downloads && downloads();
    if (changed || downloaded) {
        // Storing comes before the animation settings are applied and the signal is emitted, so
        // receivers run after the new values have been written.
        GlobalSettings::store(GlobalSettings::settingsName<VindraSettings>(), settings);
        {
            // The inner scope destroys this second settings object before the signal is emitted.
            const VindraSettings fresh;
            applyAnimationSettings(fresh);
        }
        VindraSettings::settingsChanged.emitSignal();
    }
    // Downloads are left out of the result: with equal values and a successful download, the
    // settings are stored and the signal is emitted, yet this returns false.
    return changed;
}

}  // namespace Quarvex
