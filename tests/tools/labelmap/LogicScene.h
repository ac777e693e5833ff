#pragma once

// The blobs of ToolScene with the real undo logic linked as the panel links it: what a tool's
// logic works on, without any widget.

#include "ToolScene.h"
#include "tools/framework/ToolContext.h"
#include "tools/framework/UndoLogic.h"

#include <Quarvex/Seg/UndoRecorder.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

struct LogicScene : ToolScene
{
    /// The tool's context; the undo logic has one of its own, as every tool of a panel has.
    ToolContext context;
    ToolContext undoContext;
    std::unique_ptr<UndoLogic> undo;

    explicit LogicScene(int frames = 1)
        : ToolScene(frames)
    {
        for (ToolContext *c : {&context, &undoContext}) {
            c->project = project.get();
            c->dataSet = dataSet.get();
            c->displayAdapter = DisplayWidgetMultiAdapter(&display);
            c->sharedState = &shared;
        }
        undo = std::make_unique<UndoLogic>(undoContext);
        shared.undo.undoAction = undo.get();
        undo->dataSetChanged();
    }
    ~LogicScene() { undo.reset(); }

    /// The names of the active layer's undo levels, oldest first.
    std::vector<std::string> levels() const
    {
        std::vector<std::string> names;
        if (const UndoHistory::LayerUndo *l = undo->history().activeLayer())
            for (const auto &level : l->recorder->levels())
                names.push_back(level.name);
        return names;
    }

    /// Starts a tool's logic as the panel does: linked, handed the dataset, activated.
    template <class L> std::unique_ptr<L> start()
    {
        auto logic = std::make_unique<L>(context);
        logic->init();
        logic->dataSetChanged();
        context.active = true;
        logic->activate();
        return logic;
    }
    template <class L> void stop(L &logic)
    {
        context.active = false;
        logic.deactivate();
    }
};

}  // namespace Quarvex::Testing
