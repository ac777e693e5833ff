#pragma once

#include <string>
#include <vector>

namespace Quarvex {

/// A named window/level setting of a dataset's display.
struct WindowLevelPreset
{
    std::string name;  // UTF-8
    double window = 0.0;
    double level = 0.0;

    bool operator==(const WindowLevelPreset &other) const
    {
        return name == other.name && window == other.window && level == other.level;
    }
    bool operator!=(const WindowLevelPreset &other) const { return !(*this == other); }
};

/// A dataset's viewer settings: window width and centre of the 2D and 3D displays (image
/// value units; the 3D pair only means something for volumes) and its named presets.
struct ViewerMetadata
{
    double window2d = 0.0;
    double level2d = 0.0;
    double window3d = 0.0;
    double level3d = 0.0;
    std::vector<WindowLevelPreset> windowingPresets;

    bool operator==(const ViewerMetadata &other) const
    {
        return window2d == other.window2d && level2d == other.level2d && window3d == other.window3d
               && level3d == other.level3d && windowingPresets == other.windowingPresets;
    }
    bool operator!=(const ViewerMetadata &other) const { return !(*this == other); }
};

}  // namespace Quarvex
