#pragma once

// A segmentation project with labels A (1) and B (2), and one dataset holding a CT-like volume
// of two bright blobs (64 x 64 x 16 voxels of 1 mm) shown in a radiology display; a tool built
// the way the tool panel builds it, with an undo target that records the levels.

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationAction.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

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
    void previous() override {}
    void next() override {}
    void setDataComponentsID(std::vector<std::string>) override {}
};

struct PaintScene
{
    std::unique_ptr<Project> project;
    BlobVolume volume;
    std::unique_ptr<DataSet> dataSet;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    UndoRecorderTarget undo;
    std::unique_ptr<QWidget> page;

    /// `frames` frames of `width` x `height` x `slices` voxels; the blobs keep their places.
    explicit PaintScene(int frames = 1, int width = 64, int height = 64, int slices = 16)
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
        metadata.width = width;
        metadata.height = height;
        metadata.slices = slices;
        metadata.channels = 1;
        metadata.images = frames;
        metadata.spacing = Eigen::Vector3d::Ones();
        DataSource source;
        source.path = "/images/blobs.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Blobs", metadata, source));
        volume = makeBlobVolume(width, height, slices, Eigen::Matrix4d::Identity(),
                                Eigen::Vector3d::Ones(), frames);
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
        shared.undo.undoAction = &undo;
        for (const auto &layer : project->pixelwiseLayers())
            shared.labelMap.layers.push_back(layer.get());
        shared.synchronizeLayer(*project);
        shared.painter.setImage(dataSet->image(), labelMap());
    }
    ~PaintScene()
    {
        // The dataset owns image and label map.
        static_cast<void>(volume.image.release());
        static_cast<void>(volume.labelMap.release());
    }

    SharedImageSet *labelMap() const { return dataSet->pixelwise()->labelMap(); }
    DataSet::PixelwiseData &layer() const { return *dataSet->pixelwise(); }
    GUI::SliceView &axial() { return display.sliceView(Slice::Axial); }

    void lockB()
    {
        shared.labelMap.locked = {false, false, true};
        shared.labelMap.changed.emitSignal();
    }
    void selectLabel(uint64_t position)
    {
        shared.labelMap.active = {position};
        shared.labelMap.changed.emitSignal();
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
        return action;
    }
};

}  // namespace Quarvex::Testing
