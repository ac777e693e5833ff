#pragma once

// The blobs of ToolScene and a tool built the way the tool panel builds it, with an undo target
// that records the levels.

#include "../ToolScene.h"
#include "tools/framework/AnnotationAction.h"
#include "tools/framework/ToolLogic.h"
#include "views/annotation/ToolInput.h"

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Testing {

struct RecordedLevel
{
    std::string name;
    std::vector<std::size_t> frames;
    bool operator==(const RecordedLevel &o) const { return name == o.name && frames == o.frames; }
};

class UndoRecorderTarget : public AnnotationUndoTarget
{
public:
    std::vector<RecordedLevel> levels;
    void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames) override
    {
        levels.push_back({name, std::move(frames)});
    }
    void recordLayerUndoLevel(const std::string &name, std::vector<std::size_t> frames,
                              std::size_t) override
    {
        levels.push_back({name, std::move(frames)});
    }
    void previous() override {}
    void next() override {}
    void setDataComponentsID(std::vector<std::string>) override {}
};

struct PaintScene : ToolScene
{
    UndoRecorderTarget undo;
    std::unique_ptr<QWidget> page;
    /// The views' mouse input for the last tool built, as the panel hands it on.
    std::unique_ptr<ToolInputHook> input;

    /// `frames` frames of `width` x `height` x `slices` voxels; the blobs keep their places.
    explicit PaintScene(int frames = 1, int width = 64, int height = 64, int slices = 16)
        : ToolScene(frames, width, height, slices)
    {
        shared.undo.undoAction = &undo;
    }

    /// Builds the tool in the panel's order and activates it on the dataset.
    template <class T> std::unique_ptr<T> tool()
    {
        auto action = std::make_unique<T>();
        action->project = project.get();
        action->displayAdapter = DisplayWidgetMultiAdapter(&display);
        action->sharedState = &shared;
        page.reset(action->ui(nullptr));
        action->init();
        action->dataSet = dataSet.get();
        action->dataSetChanged();
        action->active = true;
        action->activate();
        // The panel puts its view hook on the views after activating the tool.
        input = std::make_unique<ToolInputHook>([tool = action.get()](const ToolInput &in) {
            ToolLogic *logic = tool->logic();
            return tool->active && logic && logic->input(in);
        });
        input->install(DisplayWidgetMultiAdapter(&display));
        return action;
    }
};

}  // namespace Quarvex::Testing
