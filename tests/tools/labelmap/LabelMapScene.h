/*
 * Builds a project, its layer and one dataset in memory, so that tests can work on label voxels
 * without loading a file. The constructor runs in a fixed order: the layer goes into the project,
 * the descriptor is added to the project, and the dataset is loaded from that descriptor. The
 * accessors then reach the dataset's own images, so whatever a tool writes is visible to them at
 * once. With blobs, the volume keeps plain handles to images that the dataset owns, and the
 * destructor has to let go of them.
 */
#pragma once

// A segmentation project with labels A (value 1) and B (value 2) after the background, and one
// loaded dataset of an image and an empty label map (1 mm voxels, identity pose): a zero image,
// or a CT-like volume of two bright blobs (BlobVolume). The label map is read and drawn directly.
// ToolScene.h adds the views and the tools' shared state.

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/BlobVolume.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex::Testing {

struct LabelMapScene
{
    enum class Image { Zeros, Blobs };

    // Declared before dataSet and therefore destroyed after it, because the dataset was loaded
    // from a descriptor that the project holds.
    std::unique_ptr<Project> project;
    /// With Image::Blobs, where the blobs are; its handles point into the dataset.
    BlobVolume volume;
    std::unique_ptr<DataSet> dataSet;

    LabelMapScene(int width, int height, int slices, int frames = 1, Image kind = Image::Zeros)
    {
        // The layer puts its background entry first.
        std::vector<ProjectLayers::PixelwiseLabelType> types(2);
        const char *names[] = {"A", "B"};
        const Eigen::Vector4d colors[] = {{0.9, 0.3, 0.2, 1}, {0.2, 0.5, 0.9, 1}};
        for (int i = 0; i < 2; ++i) {
            types[std::size_t(i)].name = names[i];
            // A gets 1 and B gets 2, leaving 0 to the background.
            types[std::size_t(i)].value = uint8_t(i + 1);
            types[std::size_t(i)].color = colors[i];
        }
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
        // Must come before DataSet::load, which takes descriptors()[0] in both branches below.
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
        if (kind == Image::Blobs) {
            volume = makeBlobVolume(width, height, slices, Eigen::Matrix4d::Identity(),
                                    Eigen::Vector3d::Ones(), frames);
            std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
            // Load takes ownership of both images, so the members of volume are empty after the
            // moves.
            labelMaps.push_back(std::move(volume.labelMap));
            dataSet = DataSet::load(*project->descriptors()[0], std::move(volume.image),
                                    std::move(labelMaps), true);
            // Points the handles back at the dataset's images, so that volume can be used as
            // makeBlobVolume returned it. These unique_ptrs do not own what they hold; see the
            // destructor.
            volume.image.reset(dataSet->image());
            volume.labelMap.reset(&labelMap());
            return;
        }
        auto image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < frames; ++f)
            image->add(std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(
                ImageDescriptor(PixelType::Int16, width, height, slices))));
        // The zero image comes without label maps, so the dataset is given an empty list. The
        // handles in volume stay null in this branch.
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), {}, true);
    }
    // Runs before the members are destroyed. Without the releases, volume and dataSet would both
    // delete the same images. For a zero image the handles are null and releasing them does
    // nothing.
    ~LabelMapScene()
    {
        // The dataset owns image and label map.
        static_cast<void>(volume.image.release());
        static_cast<void>(volume.labelMap.release());
    }
    // A copy would share the non-owning handles in volume, so the scene stays in one place.
    LabelMapScene(const LabelMapScene &) = delete;
    LabelMapScene &operator=(const LabelMapScene &) = delete;

    const Project::PixelwiseLayer &layerDefinition() const { return *project->pixelwise(); }
    DataSet::PixelwiseData &layer() const { return *dataSet->pixelwise(); }
    SharedImageSet &labelMap() const { return *layer().labelMap(); }
    // The cast is unchecked and relies on label maps holding 8-bit values. The reference is to the
    // live image, so a const scene still allows its voxels to be changed.
    TypedImage<uint8_t> &labels(int frame = 0) const
    {
        return static_cast<TypedImage<uint8_t> &>(*labelMap().get(frame)->mem());
    }
    // Also unchecked: the image must hold 16-bit signed values, as the zero image created above
    // does.
    TypedImage<int16_t> &intensities(int frame = 0) const
    {
        return static_cast<TypedImage<int16_t> &>(*dataSet->image()->get(frame)->mem());
    }
    // A snapshot that later edits do not change, for comparing a frame before and after an
    // operation.
    std::vector<uint8_t> copy(int frame = 0) const
    {
        const TypedImage<uint8_t> &l = labels(frame);
        return {l.pointer(), l.pointer() + l.descriptor().numElements()};
    }
    // A negative slice counts over the whole volume; otherwise only voxels of that slice are
    // added.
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
    // Paints into one slice, with the rim included: radius 1 around a voxel centre sets 5 voxels.
    // Parts beyond the width or height are left out by the loops, but z must be a valid slice.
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
