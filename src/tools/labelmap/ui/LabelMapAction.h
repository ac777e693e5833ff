#pragma once

#include "tools/framework/AnnotationAction.h"

#include <Quarvex/Core/Signal.h>

namespace Quarvex {

class SharedImageSet;

/// Base of the tools that edit the active label-map layer: they serve projects with label-map
/// layers (segmentation projects), need an active layer and accept every dataset.
class LabelMapAction : public AnnotationAction, public SignalReceiver
{
public:
    bool isProjectCompatible() const override;
    bool isProjectCompatible(const Flags<ProjectType> &types, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(const DataSet &dataSet) const override;
    bool isReadOnly() const override { return false; }

protected:
    /// The current layer's label map of the dataset, or null.
    SharedImageSet *currentLabelMap() const;
    /// While a stroke runs, the label map leaves the first 3D view unless the application
    /// setting asks for live 3D updates; `show` brings it back.
    void showLabelMapIn3D(bool show) const;
};

}  // namespace Quarvex
