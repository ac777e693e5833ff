/*
 * Builds label images in memory, either from a dataset's tags or from geometric annotations.
 * Annotations are dispatched by kind: boxes are filled into a label map, while landmarks are
 * grouped by type and drawn as balls or as Gaussian blobs. Both landmark forms go through
 * visitBall(), which measures in millimetres in world space, so shapes stay round on uneven voxel
 * spacing. Label maps use type index + 1, which leaves 0 as the background.
 */
#include "export/LabelGeneration.h"

#include "common/LabelMapUtils.h"
#include "dataset/DataDescriptor.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::Export {

namespace {

using Landmarks = std::vector<std::vector<Eigen::Vector3d>>;

/// Landmarks of one frame grouped by type index; `groups` groups, the same for every frame.
Landmarks groupLandmarks(const std::vector<GeometricAnnotation> &frame, size_t groups)
{
    // Each type index must be below the number of groups; landmarkLabels() ensures this by taking
    // the largest index over all frames. Geometry that is not a point is skipped.
    Landmarks result(groups);
    for (const GeometricAnnotation &annotation : frame) {
        if (const auto *point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
            result[size_t(annotation.type)].push_back(*point);
    }
    return result;
}

/// Calls visit(x, y, z, distance mm) for every voxel of the frame within `reach` mm of the point.
template <class Visit>
void visitBall(const SharedImage &frame, const Eigen::Vector3d &world, double reach, Visit visit)
{
    const ImageDescriptor &d = frame.descriptor();
    const Eigen::Vector3d centre = frame.worldToPixel(world);
    Eigen::Vector3i lower, upper;
    const int sizes[3] = {d.width, d.height, d.slices};
    for (int axis = 0; axis < 3; ++axis) {
        // The reach becomes a voxel count per axis, giving a box of candidates. With 0.5 mm
        // spacing, a reach of 5 mm is 10 voxels, so a centre at 20.3 spans 10 to 31.
        const double extent = reach / std::max(d.spacing[axis], 1e-9);
        // Clamping keeps the loops inside the image. For a point far outside, the lower bound ends
        // above the upper one and nothing is visited.
        lower[axis] = std::max(0, int(std::floor(centre[axis] - extent)));
        upper[axis] = std::min(sizes[axis] - 1, int(std::ceil(centre[axis] + extent)));
    }
    for (int z = lower.z(); z <= upper.z(); ++z)
        for (int y = lower.y(); y <= upper.y(); ++y)
            for (int x = lower.x(); x <= upper.x(); ++x) {
                // The box is only a first cut. The distance between world positions decides, and a
                // voxel exactly at the reach still counts.
                const double distance
                    = (frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - world).norm();
                if (distance <= reach)
                    visit(x, y, z, distance);
            }
}

void drawBalls(const SharedImage &imageFrame, SharedImage &labelFrame, const Landmarks &groups,
               double radius)
{
    // The cast is unchecked, so the label frame must hold 8-bit voxels. It must also have the
    // image frame's size, because visitBall() takes its bounds from the image.
    auto &labels = static_cast<TypedImage<uint8_t> &>(*labelFrame.mem());
    for (size_t t = 0; t < groups.size(); ++t) {
        const auto value = uint8_t(std::min<size_t>(t + 1, 255));
        for (const Eigen::Vector3d &point : groups[t])
            visitBall(imageFrame, point, radius, [&](int x, int y, int z, double) {
                uint8_t &voxel = labels.at(x, y, z);
                // Groups are drawn in ascending order and a set voxel is kept, so the lower type
                // index wins an overlap: types 0 and 2 leave 1 there.
                if (voxel == 0)
                    voxel = value;
            });
    }
    labelFrame.setDirtyMem();
}

std::shared_ptr<SharedImage> blobFrame(const SharedImage &imageFrame, const Landmarks &groups,
                                       const LandmarkExportOptions &options)
{
    const ImageDescriptor &d = imageFrame.descriptor();
    // A float image of at least one channel, even if there are no groups.
    const int channels = std::max<int>(1, int(groups.size()));
    ImageDescriptor descriptor(PixelType::Float, d.width, d.height, d.slices, channels);
    descriptor.setSpacing(d.spacing, d.isMetric);
    auto blobs = TypedImage<float>::zeros(descriptor);
    // With a radius of 6 mm, sharp gives sigma 2 and reach 6, so the blob is cut at exp(-4.5),
    // about 0.01. Otherwise sigma is 6 and reach 12, with the cut at exp(-2), about 0.14.
    const double sigma = options.sharp ? options.radius / 3.0 : options.radius;
    const double reach = options.sharp ? options.radius : 2.0 * options.radius;
    for (size_t t = 0; t < groups.size(); ++t) {
        for (const Eigen::Vector3d &point : groups[t])
            visitBall(imageFrame, point, reach, [&](int x, int y, int z, double distance) {
                const auto value = float(std::exp(-distance * distance / (2 * sigma * sigma)));
                float &voxel = blobs->at(x, y, z, int(t));
                // Blobs of the same type are joined by their maximum, not added, so values stay at
                // most 1 where landmarks lie close together.
                voxel = std::max(voxel, value);
            });
    }
    // Taking over the image's matrix puts the blobs at the same place in the world as the image.
    return std::make_shared<SharedImage>(std::move(blobs), imageFrame.matrix());
}

std::unique_ptr<SharedImageSet>
landmarkLabels(const SharedImageSet &image,
               const std::vector<std::vector<GeometricAnnotation>> &annotations,
               const LandmarkExportOptions &options)
{
    // Taken over all frames, so that they share one channel count. If types 0 and 2 occur there
    // are three groups, the middle one empty; without annotations there is one.
    uint64_t largest = 0;
    for (const auto &frame : annotations)
        for (const GeometricAnnotation &annotation : frame)
            largest = std::max(largest, annotation.type);
    const size_t groups = size_t(largest) + 1;

    if (!options.multiChannelBlobs) {
        auto labels = Seg::createCompatibleLabelMap(image);
        for (int f = 0; f < image.size(); ++f) {
            // The annotation list may be shorter than the image; frames beyond it, or with an
            // empty list, are not drawn on.
            if (size_t(f) < annotations.size() && !annotations[size_t(f)].empty())
                drawBalls(*image.get(f), *labels->get(f),
                          groupLandmarks(annotations[size_t(f)], groups), options.radius);
        }
        if (!labels->components().get<LabelDataComponent>())
            labels->components().add(std::make_unique<LabelDataComponent>());
        labels->setModality(Data::Modality::Label);
        Seg::ensureCompatibleLabelMap(image, *labels);
        return labels;
    }
    // A frame without landmarks is a zero image of the same channels, so every frame of the
    // result has one form.
    auto result = std::make_unique<SharedImageSet>();
    for (int f = 0; f < image.size(); ++f) {
        const std::vector<GeometricAnnotation> none;
        const auto &frame = size_t(f) < annotations.size() ? annotations[size_t(f)] : none;
        result->add(blobFrame(*image.get(f), groupLandmarks(frame, groups), options));
    }
    return result;
}

std::unique_ptr<SharedImageSet>
boxLabels(const SharedImageSet &image,
          const std::vector<std::vector<GeometricAnnotation>> &annotations)
{
    auto labels = Seg::createCompatibleLabelMap(image);
    for (int f = 0; f < labels->size(); ++f) {
        // Frames past the end of the annotation list stay as they were created.
        if (size_t(f) >= annotations.size())
            break;
        Utils::LabelledBoxes boxes;
        for (const GeometricAnnotation &annotation : annotations[size_t(f)]) {
            // Other geometry in the same list is ignored. The value is type index + 1, so type 0
            // differs from the background.
            if (const auto *box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
                boxes.emplace_back(*box, size_t(annotation.type) + 1);
        }
        // Filled in ascending value, and a filled pixel is kept: the smallest value wins.
        std::stable_sort(boxes.begin(), boxes.end(),
                         [](const auto &a, const auto &b) { return a.second < b.second; });
        SharedImage &frame = *labels->get(f);
        Utils::boundingBoxesToLabelMap(*image.get(f),
                                       static_cast<TypedImage<uint8_t> &>(*frame.mem()), boxes);
        frame.setDirtyMem();
    }
    return labels;
}

}  // namespace

std::unique_ptr<SharedImageSet>
generateLabelsFromTags(const DataDescriptor &descriptor, const std::vector<TagType> &tagTypes,
                       const ExportOptions::LabelEncodingOptions::TagsEncodingOptions &encoding)
{
    const std::vector<TagValue> &values = descriptor.tags().values();
    // The order of the encodings is their priority: the first match returns, and later rows are
    // not tested.
    for (const auto &entry : encoding.encodings) {
        if (!entry.filter.matchFunction(tagTypes)(values))
            continue;
        auto labels = std::make_unique<SharedImageSet>();
        // The frame count comes from the dataset's record, so no image has to be loaded. Each
        // frame gets a pixel image of its own.
        for (int f = 0; f < descriptor.imageMetadata().images; ++f) {
            auto pixel = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1, 1, 1));
            pixel->at(0, 0, 0) = entry.value;
            labels->add(std::make_shared<SharedImage>(std::move(pixel)));
        }
        return labels;
    }
    // Null tells "no row matched" apart from a matching row whose value is 0.
    return nullptr;
}

std::unique_ptr<SharedImageSet>
generateLabelsFromAnnotations(const SharedImageSet &image,
                              const std::vector<std::vector<GeometricAnnotation>> &annotations,
                              GeometricAnnotationKind kind, const LandmarkExportOptions &options)
{
    // The options reach landmarks only; boxes have neither radius nor blobs.
    switch (kind) {
    case GeometricAnnotationKind::Landmark:
        return landmarkLabels(image, annotations, options);
    case GeometricAnnotationKind::BoundingBox:
        return boxLabels(image, annotations);
    default:
        return nullptr;
    }
}

}  // namespace Quarvex::Export
