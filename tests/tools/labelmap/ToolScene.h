#pragma once

// The blobs of LabelMapScene (64 x 64 x 16 voxels unless told) shown in the slice views of a
// radiology display, with the state a tool panel's tools share bound to the dataset as the panel
// binds it: what a label-map tool works on. LogicScene.h adds the real undo logic for a tool's
// logic, ui/PaintFixture.h a recording undo target and a tool's page.

#include "LabelMapScene.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

namespace Quarvex::Testing {

struct ToolScene : LabelMapScene
{
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;

    /// `frames` frames of `width` x `height` x `slices` voxels; the blobs keep their places.
    explicit ToolScene(int frames = 1, int width = 64, int height = 64, int slices = 16)
        : LabelMapScene(width, height, slices, frames, Image::Blobs)
    {
        for (int p = 0; p < 3; ++p) {
            GUI::SliceView &view = display.sliceView(p);
            view.setVisibleData({dataSet->image(), labelMap()});
            view.glSliceView().setViewportSize(256, 256);
            view.fitToData();
        }
        for (const auto &layer : project->pixelwiseLayers())
            shared.labelMap.layers.push_back(layer.get());
        shared.synchronizeLayer(*project);
        shared.painter.setImage(dataSet->image(), labelMap());
    }

    SharedImageSet *labelMap() const { return &LabelMapScene::labelMap(); }
    GUI::SliceView &axial() { return display.sliceView(Slice::Axial); }

    void selectLabel(uint64_t position)
    {
        shared.labelMap.active = {position};
        shared.labelMap.changed.emitSignal();
    }
    void lockB()
    {
        shared.labelMap.locked = {false, false, true};
        shared.labelMap.changed.emitSignal();
    }
};

}  // namespace Quarvex::Testing
