#pragma once

#include "tools/framework/ToolLogic.h"

#include <cstdint>

namespace Quarvex {

class SharedImageSet;

/// Base of the logic of tools that edit the active label-map layer: their rows ask for projects
/// with label-map layers (segmentation projects) and an active one (kEditsLabelMaps).
class LabelMapToolLogic : public ToolLogic
{
public:
    using ToolLogic::ToolLogic;

protected:
    /// The current layer's label map of the dataset, or null.
    SharedImageSet *currentLabelMap() const;
    /// The frame the views show (0 without a dataset).
    uint64_t focusedFrame() const;
    /// While a stroke runs, the label map leaves the first 3D view unless the application
    /// setting asks for live 3D updates; `show` brings it back.
    void showLabelMapIn3D(bool show) const;
    /// Aligns the slice views to the voxel grid while a 2D brush is on: only while active, on
    /// an image that is not two-dimensional, and when the setting "alignViewsToVoxelGrid" says
    /// "When 2D Brush is Enabled".
    void alignViewsMaybe() const;
};

}  // namespace Quarvex
