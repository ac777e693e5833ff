/*
 * Builds small annotation projects in memory, so that tools can be tested without image files on
 * disk. GeometricProject creates the project with its layer first, then registers a descriptor
 * whose metadata matches the pixels, and last loads zero-filled 16-bit frames as the current
 * dataset. The accessors go through that current dataset, so they hold only while the project has
 * one. A type's position in markTypes() is the number that annotation() takes as its type.
 */
#pragma once

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <memory>
#include <vector>

namespace Quarvex::Testing {

using AnnotationGeometry = decltype(GeometricAnnotation::geometry);

inline GeometricAnnotation annotation(uint64_t type, AnnotationGeometry geometry)
{
    GeometricAnnotation a;
    a.type = type;
    a.geometry = std::move(geometry);
    return a;
}

inline ProjectLayers::GeometricAnnotationType
geometricType(const QString &name, GeometricAnnotationKind kind, Eigen::Vector4d color)
{
    ProjectLayers::GeometricAnnotationType type;
    type.name = name;
    type.kind = kind;
    type.color = color;
    return type;
}

/// The types of the tests' annotation layer "Marks": 0 Tip (landmark), 1 Lesion (box),
/// 2 Femur (line), 3 Apex (landmark).
inline std::vector<ProjectLayers::GeometricAnnotationType> markTypes()
{
    return {geometricType("Tip", GeometricAnnotationKind::Landmark, {0.9, 0.3, 0.2, 1.0}),
            geometricType("Lesion", GeometricAnnotationKind::BoundingBox, {0.2, 0.8, 0.3, 1.0}),
            geometricType("Femur", GeometricAnnotationKind::LineMeasurement, {0.3, 0.6, 1.0, 1.0}),
            geometricType("Apex", GeometricAnnotationKind::Landmark, {1.0, 0.8, 0.1, 1.0})};
}

/// An in-memory project with the annotation layer "Marks" and one dataset loaded around a
/// width x height x slices image of `frames` frames with the given spacing (centred on the
/// world's origin).
struct GeometricProject
{
    GeometricProject(int width, int height, int slices, int frames = 1,
                     const Eigen::Vector3d &spacing = Eigen::Vector3d::Ones())
    {
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        annotations.push_back(
            std::make_unique<Project::AnnotationLayer>("Marks", "marks", markTypes()));
        project
            = Project::dummyProject(ProjectType::GeometricAnnotations, {}, std::move(annotations));
        ImageMetadata metadata;
        metadata.width = width;
        metadata.height = height;
        metadata.slices = slices;
        metadata.channels = 1;
        metadata.images = frames;
        metadata.spacing = spacing;
        DataSource source;
        source.path = "/images/volume.nii";
        // The descriptor has to be in the project before the load below, which picks it up as
        // descriptors()[0].
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
        auto image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < frames; ++f) {
            auto pixels = TypedImage<uint16_t>::zeros(
                ImageDescriptor(PixelType::UInt16, width, height, slices));
            auto shared = std::make_shared<SharedImage>(std::move(pixels));
            // The flag decides whether MeasurementAction takes the image: its
            // isDataSetCompatible() refuses the same spacing set with false.
            shared->setSpacing(spacing, true);
            image->add(shared);
        }
        project->setCurrentDataSet(
            DataSet::load(*project->descriptors()[0], std::move(image), {}, true));
    }

    DataSet &dataSet() const { return *project->currentDataSet(); }
    // Dereferences without a check, which relies on the constructor having given the project its
    // annotation layer.
    DataSet::GeometricAnnotationData &layer() const { return *dataSet().geometricAnnotations(); }

    // The references from dataSet() and layer() are reached through this pointer, so they must not
    // be kept beyond the fixture's lifetime.
    std::unique_ptr<Project> project;
};

}  // namespace Quarvex::Testing
