#pragma once

// A project with a label-map layer (labels "Disc" 1 and "Other" 2) and an annotation layer (one
// landmark type), and one dataset: a sequence of 64 x 64 frames (1 mm; larger when asked) in which
// a bright disc of radius 9 moves 2 px along x per frame, starting at pixel (16, 32). Frame 0 holds
// the disc's label, recorded as annotated by hand. With the shared tool state and the undo logic
// linked as the panel links them.

#include "../framework/LinkedUndo.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/FrameInfoDataComponent.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

struct SequenceScene : LinkedUndo
{
    static constexpr double kRadius = 9.0;

    std::unique_ptr<Project> project;
    std::unique_ptr<DataSet> dataSet;
    AnnotationActionSharedState shared;
    int frames;
    int size;

    /// The disc's centre in pixels on frame f.
    static Eigen::Vector2d centre(int f) { return {16.0 + 2.0 * f, 32.0}; }
    static bool inDisc(int x, int y, int f)
    {
        const Eigen::Vector2d c = centre(f);
        return std::hypot(x - c.x(), y - c.y()) <= kRadius;
    }

    explicit SequenceScene(int frameCount = 12,
                           Flags<ProjectType> types
                           = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations,
                           int sizePixels = 64)
        : frames(frameCount)
        , size(sizePixels)
    {
        std::vector<ProjectLayers::PixelwiseLabelType> labels(2);
        labels[0].name = "Disc";
        labels[0].value = 1;
        labels[0].color = {0.9, 0.3, 0.2, 1};
        labels[1].name = "Other";
        labels[1].value = 2;
        labels[1].color = {0.2, 0.5, 0.9, 1};
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(
            std::make_unique<Project::PixelwiseLayer>("Labels", "labels", std::move(labels)));
        ProjectLayers::GeometricAnnotationType landmark;
        landmark.name = "Centre";
        landmark.color = {1, 1, 0, 1};
        landmark.kind = GeometricAnnotationKind::Landmark;
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        annotations.push_back(std::make_unique<Project::AnnotationLayer>(
            "Marks", "marks", std::vector<ProjectLayers::GeometricAnnotationType>{landmark}));
        project = Project::dummyProject(types, std::move(layers), std::move(annotations));

        ImageMetadata metadata;
        metadata.width = size;
        metadata.height = size;
        metadata.slices = 1;
        metadata.channels = 1;
        metadata.images = frames;
        metadata.spacing = Eigen::Vector3d::Ones();
        DataSource source;
        source.path = "/images/disc.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Disc", metadata, source));

        auto image = std::make_unique<SharedImageSet>();
        auto labelMap = std::make_unique<SharedImageSet>();
        labelMap->setModality(Data::Modality::Label);
        for (int f = 0; f < frames; ++f) {
            auto pixels
                = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, size, size, 1, 1));
            auto mask
                = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, size, size, 1, 1));
            const Eigen::Vector2d c = centre(f);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    // A soft edge gives the registration a gradient to follow.
                    const double r = std::hypot(x - c.x(), y - c.y());
                    pixels->at(x, y, 0) = float(100.0 / (1.0 + std::exp((r - kRadius) / 1.5)));
                    if (f == 0 && inDisc(x, y, f))
                        mask->at(x, y, 0) = 1;
                }
            }
            image->add(std::make_shared<SharedImage>(std::move(pixels)));
            labelMap->add(std::make_shared<SharedImage>(std::move(mask)));
        }
        std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
        labelMaps.push_back(std::move(labelMap));
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), std::move(labelMaps),
                                true);
        if (dataSet->pixelwise())
            layer().setHasData(0, true, false);
        for (const auto &l : project->pixelwiseLayers())
            shared.labelMap.layers.push_back(l.get());
        shared.synchronizeLayer(*project);
        linkUndo(project.get(), dataSet.get(), shared);
    }
    // The undo logic goes before the dataset and the shared state it works on.
    ~SequenceScene() { undo.reset(); }

    SharedImageSet &image() const { return *dataSet->image(); }
    SharedImageSet &labelMap() const { return *dataSet->pixelwise()->labelMap(); }
    DataSet::PixelwiseData &layer() const { return *dataSet->pixelwise(); }
    DataSet::GeometricAnnotationData &annotations() const
    {
        return *dataSet->geometricAnnotations();
    }
    FrameInfoDataComponent::Type frameType(int f) const
    {
        const auto *info = labelMap().components().get<FrameInfoDataComponent>();
        return info ? info->frameType(uint64_t(f)) : FrameInfoDataComponent::None;
    }
    /// Dice of label `value` on frame f against the disc of frame `truthFrame`.
    double dice(int f, int truthFrame, uint8_t value = 1) const
    {
        const MemImage &mem = *labelMap().mem(f);
        int both = 0, labelled = 0, truth = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const bool l = mem.valueAt(x, y, 0) == value;
                const bool t = inDisc(x, y, truthFrame);
                both += l && t;
                labelled += l;
                truth += t;
            }
        }
        return labelled + truth == 0 ? 1.0 : 2.0 * both / double(labelled + truth);
    }
    /// The centroid (pixels) of label `value` on frame f.
    Eigen::Vector2d centroid(int f, uint8_t value = 1) const
    {
        const MemImage &mem = *labelMap().mem(f);
        Eigen::Vector2d sum = Eigen::Vector2d::Zero();
        int count = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (mem.valueAt(x, y, 0) == value) {
                    sum += Eigen::Vector2d(x, y);
                    ++count;
                }
        return count ? Eigen::Vector2d(sum / count) : Eigen::Vector2d(-1, -1);
    }
    /// Paints the disc of frame `truthFrame` into frame f with `value` and records f as annotated.
    void paintDisc(int f, int truthFrame, uint8_t value = 1)
    {
        MemImage &mem = *labelMap().mem(f);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (inDisc(x, y, truthFrame))
                    mem.setValueAt(x, y, 0, 0, value);
        labelMap().get(f)->setDirtyMem();
        layer().setHasData(uint64_t(f), true, false);
    }
    void selectLabels(std::vector<uint64_t> positions)
    {
        shared.labelMap.active = std::move(positions);
        shared.labelMap.changed.emitSignal();
    }
};

}  // namespace Quarvex::Testing
