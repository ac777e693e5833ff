/*
 * Gives label-map tools their access to the current layer and two view adjustments, one around
 * strokes and one for 2D brushes. Each helper looks up the dataset afresh and checks it before
 * use, so the tools may call them with nothing loaded.
 */
#include "tools/labelmap/LabelMapToolLogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "views/annotation/ViewUtils.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>

namespace Quarvex {

SharedImageSet *LabelMapToolLogic::currentLabelMap() const
{
    DataSet::PixelwiseData *layer = dataSet() ? dataSet()->pixelwise() : nullptr;
    return layer ? layer->labelMap() : nullptr;
}

uint64_t LabelMapToolLogic::focusedFrame() const
{
    return dataSet() ? LabelMapEditing::focusedFrame(*dataSet()) : 0;
}

void LabelMapToolLogic::showLabelMapIn3D(bool show) const
{
    // With live updates on, the 3D view's data is left alone, for showing as well as hiding.
    if (VindraSettings().live3DLabelUpdate.value())
        return;
    const InteractiveViewAdapter view = display().view3D(0);
    SharedImageSet *labelMap = currentLabelMap();
    if (!view || !labelMap || !dataSet() || !dataSet()->image()
        || !view.acceptsData(*dataSet()->image()))
        return;
    std::vector<SharedImageSet *> data = view.visibleData();
    // Removing first keeps the label map from being listed twice when it is shown again while
    // still visible.
    data.erase(std::remove(data.begin(), data.end(), labelMap), data.end());
    if (show)
        data.push_back(labelMap);
    view.setVisibleData(std::move(data));
}

void LabelMapToolLogic::alignViewsMaybe() const
{
    if (!active() || !shared().brush.only2D || !dataSet() || !dataSet()->image())
        return;
    const SharedImage *image = dataSet()->image()->get();
    if (!image)
        return;
    const ImageDescriptor &d = image->descriptor();
    // A 512 x 512 image with one slice stops here; one of height 1 goes on.
    if (d.slices <= 1 && d.height != 1)
        return;
    if (VindraSettings().alignViewsToVoxelGrid.value() != 1)
        return;
    ViewUtils::resetViews(display(), *image,
                          Flags<ViewUtils::ResetFlag>(ViewUtils::ResetFlag::Orientation)
                              | ViewUtils::ResetFlag::AlignToVoxelGrid,
                          true);
}

}  // namespace Quarvex
