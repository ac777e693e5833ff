#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace Quarvex {

/// The user's application-wide settings: construct one where a value is needed (it loads the
/// stored entry), let it go to store what was changed through it. Any thread; no lock of its own.
class VindraSettings : public Configurable
{
public:
    VindraSettings();
    /// Stores what was set through this instance and keys the entry lacks; never throws.
    ~VindraSettings() override;

    /// Emitted by the settings dialog after it applied new values; receivers re-read a record.
    static Signal<> settingsChanged;

    Parameter<bool> checkForUpdates{"checkForUpdates", true, this, "Check for updates"};
    Parameter<bool> enableExperiments{"enableExperiments", false, this, "Enable experiments"};
    Parameter<std::string> lastIgnoredUpdate{"lastIgnoredUpdate", "", this, "Last ignored update"};
    Parameter<uint32_t> thumbnailCacheSize{"thumbnailCacheSize", 100, this, "Thumbnail cache size"};
    Parameter<uint32_t> dicomCacheSize{"dicomCacheSize", 1024, this, "DICOM cache size"};
    Parameter<uint32_t> undoCacheSize{"undoCacheSize", 256, this, "Undo cache size"};
    Parameter<uint32_t> pageStep{"pageStep", 20, this, "Page step"};
    Parameter<bool> redoWithCtrlY{"redoWithCtrlY", true, this, "Redo with Ctrl+Y"};
    Parameter<bool> live3DLabelUpdate{"live3DLabelUpdate", false, this, "Live 3D label update"};
    Parameter<int> alignViewsToVoxelGrid{"alignViewsToVoxelGrid", 1, this,
                                         "Align views to voxel grid"};
    Parameter<int> preloadImages{"preloadImages", 2, this, "Preload images"};
    Parameter<int> volumeRendererInteractionLod{"volumeRendererInteractionLod", 2, this,
                                                "Volume renderer interaction LOD"};
    Parameter<int> volumeRendererInteractionLodSizeThreshold{
        "volumeRendererInteractionLodSizeThreshold", 128, this,
        "Volume renderer interaction LOD size threshold"};
    Parameter<bool> recordUndoPaintBrush{"recordUndoPaintBrush", true, this,
                                         "Record undo paint brush"};
    Parameter<bool> showPatientInformation{"showPatientInformation", false, this,
                                           "Show patient information"};
    /// Executable of the host application that opens datasets outside this program.
    Parameter<std::string> quarvexHalvardPath{"quarvexHalvardPath", "", this,
                                              "Quarvex Halvard path"};
    Parameter<int> displayWidgetViewBorderSize{"displayWidgetViewBorderSize", 1, this,
                                               "Display widget view border size"};
    /// RGBA in 0..1.
    Parameter<Eigen::Vector4d> displayWidgetBackground{"displayWidgetBackground",
                                                       Eigen::Vector4d(0.15, 0.15, 0.15, 1.0), this,
                                                       "Display widget background"};
    /// RGBA in 0..1.
    Parameter<Eigen::Vector4d> maskRenderingColor{
        "maskRenderingColor", Eigen::Vector4d(244.0 / 255.0, 67.0 / 255.0, 54.0 / 255.0, 1.0), this,
        "Mask rendering color"};
    Parameter<bool> showLabelMapContours{"showLabelMapContours", true, this,
                                         "Show label map contours"};
    /// Platform log level, 0 trace to 6 quiet.
    Parameter<int> logLevel{"logLevel", 3, this, "Log level"};
    Parameter<int> animationsMode{"animationsMode", 4, this, "Animations mode"};
    Parameter<bool> link2DAnd3DOpacity{"link2DAnd3DOpacity", true, this, "Link 2D and 3D opacity"};
    Parameter<std::string> modelsDownloadUrl{"modelsDownloadUrl", "", this};
    Parameter<std::string> modelsLocalDir;
    Parameter<int> localCacheMaxSizeMB{"localCacheMaxSizeMB", 500, this,
                                       "Maximum size of local data set cache in MB"};
    Parameter<bool> localCacheEnabled{
        "localCacheEnabled", false, this,
        "Enable caching of data on the local filesystem in remote projects"};

private:
    void storeChanges();

    /// The values as loaded, to tell the ones set through this instance at destruction.
    Properties m_loaded;
};

}  // namespace Quarvex
