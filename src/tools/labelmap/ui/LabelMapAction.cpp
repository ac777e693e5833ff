/*
 * Answers which projects, layers and data sets suit the tools that edit a label map, and finds the
 * map they work on. The lookups go through the current project and data set, and a missing one
 * gives false or null.
 */
#include "tools/labelmap/ui/LabelMapAction.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex {

bool LabelMapAction::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers().empty();
}

bool LabelMapAction::isProjectCompatible(const Flags<ProjectType> &types, bool) const
{
    // Looks only at the given types, so it needs no open project.
    return types.testFlag(ProjectType::PixelwiseSegmentation);
}

bool LabelMapAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

bool LabelMapAction::isDataSetCompatible(const DataSet &) const
{
    return true;
}

SharedImageSet *LabelMapAction::currentLabelMap() const
{
    DataSet::PixelwiseData *layer = dataSet ? dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap() : nullptr;
}

void LabelMapAction::showLabelMapIn3D(bool show) const
{
    if (VindraSettings().live3DLabelUpdate.value())
        return;
    const InteractiveViewAdapter view = displayAdapter.view3D(0);
    SharedImageSet *labelMap = currentLabelMap();
    if (!view || !labelMap || !dataSet || !dataSet->image() || !view.acceptsData(*dataSet->image()))
        return;
    std::vector<SharedImageSet *> data = view.visibleData();
    // The map is always taken out before it may be added, so repeated calls never list it twice:
    // hiding turns {image, map} into {image}, and showing twice still gives {image, map}.
    data.erase(std::remove(data.begin(), data.end(), labelMap), data.end());
    if (show)
        data.push_back(labelMap);
    view.setVisibleData(std::move(data));
}

}  // namespace Quarvex
