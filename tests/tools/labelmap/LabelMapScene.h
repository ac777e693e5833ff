#pragma once

// A segmentation project with labels A (value 1) and B (value 2) after the background, and one
// loaded dataset of a zero image and an empty label map (1 mm voxels, identity pose).

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <memory>
#include <vector>

namespace Quarvex::Testing {

struct LabelMapScene
{
    std::unique_ptr<Project> project;
    std::unique_ptr<DataSet> dataSet;

    LabelMapScene(int width, int height, int slices, int frames = 1)
    {
        std::vector<ProjectLayers::PixelwiseLabelType> types(2);
        types[0].name = "A";
        types[0].value = 1;
        types[0].color = {0.9, 0.3, 0.2, 1};
        types[1].name = "B";
        types[1].value = 2;
        types[1].color = {0.2, 0.5, 0.9, 1};
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(
            std::make_unique<Project::PixelwiseLayer>("Organs", "organs", std::move(types)));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = width;
        metadata.height = height;
        metadata.slices = slices;
        metadata.channels = 1;
        metadata.images = frames;
        metadata.spacing = Eigen::Vector3d::Ones();
        DataSource source;
        source.path = "/images/volume.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
        auto image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < frames; ++f)
            image->add(std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(
                ImageDescriptor(PixelType::Int16, width, height, slices))));
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), {}, true);
    }

    const Project::PixelwiseLayer &layerDefinition() const { return *project->pixelwise(); }
    DataSet::PixelwiseData &layer() const { return *dataSet->pixelwise(); }
    SharedImageSet &labelMap() const { return *layer().labelMap(); }
    TypedImage<uint8_t> &labels(int frame = 0) const
    {
        return static_cast<TypedImage<uint8_t> &>(*labelMap().get(frame)->mem());
    }
    TypedImage<int16_t> &intensities(int frame = 0) const
    {
        return static_cast<TypedImage<int16_t> &>(*dataSet->image()->get(frame)->mem());
    }
    int count(uint8_t value, int frame = 0, int slice = -1) const
    {
        const TypedImage<uint8_t> &l = labels(frame);
        const ImageDescriptor &d = l.descriptor();
        int n = 0;
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    n += (slice < 0 || slice == z) && l.at(x, y, z) == value;
        return n;
    }
    void disc(int z, double cx, double cy, double r, uint8_t value, int frame = 0) const
    {
        TypedImage<uint8_t> &l = labels(frame);
        const ImageDescriptor &d = l.descriptor();
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    l.at(x, y, z) = value;
    }
};

}  // namespace Quarvex::Testing
