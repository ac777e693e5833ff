#pragma once

#include "project/ProjectLayers.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class DatasetLicenseSystem;
class TagSystem;

/// What a dataset record sees of the project that owns it; the project implements it, tests
/// give a small double. Used on the project's thread only.
class ProjectContext
{
public:
    using PixelwiseLayer = ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
    using AnnotationLayer = ProjectLayers::TypeSpecificData<ProjectLayers::GeometricAnnotationType>;

    virtual ~ProjectContext() = default;

    /// True for a project on an annotation server: record edits go to the server instead.
    virtual bool isRemoteProject() const = 0;
    /// Folder of a local project, without a trailing slash; the server address otherwise.
    virtual QString projectPath() const = 0;

    virtual const TagSystem &tagSystem() const = 0;
    virtual const DatasetLicenseSystem &datasetLicenseSystem() const = 0;

    virtual const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwiseLayers() const = 0;
    virtual const std::vector<std::unique_ptr<AnnotationLayer>> &
    geometricAnnotationLayers() const = 0;
    /// The layer at index (which must exist), or without one the active layer or null.
    virtual PixelwiseLayer *pixelwise(std::optional<std::size_t> index) const = 0;
    virtual AnnotationLayer *geometricAnnotations(std::optional<std::size_t> index) const = 0;

    /// The records in project order.
    virtual const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const = 0;
    /// The first record with exactly this identifier, or null.
    virtual DataDescriptor *findDescriptorFromID(const QString &id) const = 0;

    /// Announces a change of the record to the project's receivers.
    virtual void notifyDescriptorModified(DataDescriptor *descriptor) const = 0;
    /// Renames the loaded dataset's image when the loaded dataset belongs to descriptor.
    virtual void renameLoadedImage(const DataDescriptor &descriptor, const QString &name) const = 0;
    /// Unloads the related image of the loaded dataset (announcing it even when none is
    /// loaded); nothing without a loaded dataset.
    virtual void unloadRelatedImage() const = 0;
    /// A dataset is loaded and holds a related image.
    virtual bool relatedImageLoaded() const = 0;
};

}  // namespace Quarvex
