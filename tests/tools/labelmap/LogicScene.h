#pragma once

// The blobs of ToolScene with the real undo logic linked as the panel links it: what a tool's
// logic works on, without any widget.

#include "../framework/LinkedUndo.h"
#include "ToolScene.h"

namespace Quarvex::Testing {

struct LogicScene : ToolScene, LinkedUndo
{
    explicit LogicScene(int frames = 1)
        : ToolScene(frames)
    {
        linkUndo(project.get(), dataSet.get(), shared, DisplayWidgetMultiAdapter(&display));
    }
};

}  // namespace Quarvex::Testing
