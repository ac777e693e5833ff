#pragma once

// A tool's context and the real undo logic linked as a tool panel links them: what a test scene
// adds to run a tool's logic without any widget.

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolContext.h"
#include "tools/framework/UndoLogic.h"

#include <Quarvex/Seg/UndoRecorder.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

struct LinkedUndo
{
    /// The tool's context; the undo logic has one of its own, as every tool of a panel has.
    ToolContext context;
    ToolContext undoContext;
    std::unique_ptr<UndoLogic> undo;

    /// Points both contexts at the scene and starts the undo logic on them, handed the dataset
    /// when there is one.
    void linkUndo(Project *project, DataSet *dataSet, AnnotationActionSharedState &shared,
                  DisplayWidgetMultiAdapter display = {})
    {
        for (ToolContext *c : {&context, &undoContext}) {
            c->project = project;
            c->dataSet = dataSet;
            c->displayAdapter = display;
            c->sharedState = &shared;
        }
        undo = std::make_unique<UndoLogic>(undoContext);
        shared.undo.undoAction = undo.get();
        if (dataSet)
            undo->dataSetChanged();
    }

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
