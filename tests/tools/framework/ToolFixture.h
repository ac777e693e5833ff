#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"

#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace Quarvex::Testing {

/// A label-map layer with the background followed by the given (name, value) labels.
inline std::unique_ptr<Project::PixelwiseLayer>
toolLayer(const QString &name, std::vector<std::pair<QString, uint8_t>> labels)
{
    std::vector<ProjectLayers::PixelwiseLabelType> types;
    int hue = 0;
    for (const auto &[labelName, value] : labels) {
        ProjectLayers::PixelwiseLabelType type;
        type.name = labelName;
        type.value = value;
        type.color = Eigen::Vector4d(hue % 3 == 0 ? 0.9 : 0.2, hue % 3 == 1 ? 0.8 : 0.3,
                                     hue % 3 == 2 ? 0.9 : 0.2, 1.0);
        types.push_back(type);
        ++hue;
    }
    return std::make_unique<Project::PixelwiseLayer>(name, name.toLower(), std::move(types));
}

/// An in-memory project with two label-map layers, "Organs" (background, Liver 1, Kidney 2,
/// Spleen 7) and "Lesions" (background, Lesion 1, Cyst 2), and one dataset record.
inline std::unique_ptr<Project> toolProject()
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(toolLayer("Organs", {{"Liver", 1}, {"Kidney", 2}, {"Spleen", 7}}));
    layers.push_back(toolLayer("Lesions", {{"Lesion", 1}, {"Cyst", 2}}));
    auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
    ImageMetadata metadata;
    metadata.width = 16;
    metadata.height = 12;
    metadata.slices = 8;
    metadata.channels = 1;
    metadata.images = 1;
    metadata.spacing = Eigen::Vector3d(0.5, 0.5, 2.0);
    DataSource source;
    source.path = "/images/volume.nii";
    project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
    return project;
}

/// The project's first record loaded around an in-memory volume of 16 x 12 x 8 voxels of
/// 0.5 x 0.5 x 2 mm (brush radius range 0.25 to 3 mm) with empty label maps.
inline std::unique_ptr<DataSet> toolDataSet(Project &project)
{
    auto image = std::make_unique<SharedImageSet>();
    auto pixels = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 16, 12, 8));
    auto shared = std::make_shared<SharedImage>(std::move(pixels));
    shared->setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0), true);
    image->add(shared);
    return DataSet::load(*project.descriptors()[0], std::move(image), {}, true);
}

/// Writes `value` into the voxels x0..x1 of every row and slice of a frame of a label map.
inline void paintSlab(SharedImageSet &labels, int x0, int x1, uint8_t value, int frame = 0)
{
    MemImage &mem = *labels.get(frame)->mem();
    auto *p = static_cast<uint8_t *>(mem.rawPointer());
    const ImageDescriptor &d = labels.get(frame)->descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = x0; x <= x1; ++x)
                p[mem.index(x, y, z, 0)] = value;
}

}  // namespace Quarvex::Testing
