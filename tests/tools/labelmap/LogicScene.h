#pragma once

// A segmentation project with labels A (1) and B (2) and one dataset of two bright blobs (64 x 64
// x 16 voxels of 1 mm) in a radiology display, with the shared tool state and the real undo
// logic linked as the panel links them: what a tool's logic works on, without any widget.

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolContext.h"
#include "tools/framework/UndoLogic.h"

#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

struct LogicScene
{
    std::unique_ptr<Project> project;
    BlobVolume volume;
    std::unique_ptr<DataSet> dataSet;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    /// The tool's context; the undo logic has one of its own, as every tool of a panel has.
    ToolContext context;
    ToolContext undoContext;
    std::unique_ptr<UndoLogic> undo;

    explicit LogicScene(int frames = 1)
    {
        // The layer puts its background entry first.
        std::vector<ProjectLayers::PixelwiseLabelType> types(2);
        const char *names[] = {"A", "B"};
        const Eigen::Vector4d colors[] = {{0.9, 0.3, 0.2, 1}, {0.2, 0.5, 0.9, 1}};
        for (int i = 0; i < 2; ++i) {
            types[std::size_t(i)].name = names[i];
            types[std::size_t(i)].value = uint8_t(i + 1);
            types[std::size_t(i)].color = colors[i];
        }
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(
            std::make_unique<Project::PixelwiseLayer>("Blobs", "blobs", std::move(types)));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = 64;
        metadata.height = 64;
        metadata.slices = 16;
        metadata.channels = 1;
        metadata.images = frames;
        metadata.spacing = Eigen::Vector3d::Ones();
        DataSource source;
        source.path = "/images/blobs.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Blobs", metadata, source));
        volume = makeBlobVolume(64, 64, 16, Eigen::Matrix4d::Identity(), Eigen::Vector3d::Ones(),
                                frames);
        std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
        labelMaps.push_back(std::move(volume.labelMap));
        dataSet = DataSet::load(*project->descriptors()[0], std::move(volume.image),
                                std::move(labelMaps), true);
        // The volume's handles now point into the dataset.
        volume.image.reset(dataSet->image());
        volume.labelMap.reset(labelMap());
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
    ~LogicScene()
    {
        undo.reset();
        // The dataset owns image and label map.
        static_cast<void>(volume.image.release());
        static_cast<void>(volume.labelMap.release());
    }

    SharedImageSet *labelMap() const { return dataSet->pixelwise()->labelMap(); }
    DataSet::PixelwiseData &layer() const { return *dataSet->pixelwise(); }
    GUI::SliceView &axial() { return display.sliceView(Slice::Axial); }
    /// The names of the active layer's undo levels, oldest first.
    std::vector<std::string> levels() const
    {
        std::vector<std::string> names;
        if (const UndoHistory::LayerUndo *l = undo->history().activeLayer())
            for (const auto &level : l->recorder->levels())
                names.push_back(level.name);
        return names;
    }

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
