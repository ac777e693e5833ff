#pragma once

#include "dataset/ExternalDataStorageType.h"
#include "dataset/LayerList.h"
#include "dataset/ProjectAnnouncements.h"
#include "dataset/ProjectLayers.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class DatasetLicenseSystem;
class Project;
class ProjectStorage;
class TagSystem;
namespace Network {
class AuthorizationProvider;
}

/// What a dataset record sees of the project that owns it; the project supplies it, tests
/// give a small double. Used on the project's thread only. Changes are announced through
/// announcements(), which the owner answers with its own signals.
class ProjectContext
{
public:
    /// What the save of the current data set does after a failure; other values mean Discard.
    enum class FailureAction : int32_t { Discard = 0, Retry = 1, Export = 2 };
    /// Gets the failure message; returns the decision and, for Export, the target file.
    using FailureCallback = std::function<std::tuple<FailureAction, std::string>(std::string)>;

    using PixelwiseLayer = ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
    using AnnotationLayer = ProjectLayers::TypeSpecificData<ProjectLayers::GeometricAnnotationType>;

    virtual ~ProjectContext() = default;

    /// True for a project on an annotation server: record edits go to the server instead.
    virtual bool isRemoteProject() const = 0;
    /// Folder of a local project, without a trailing slash; the server address otherwise.
    virtual QString projectPath() const = 0;

    virtual const TagSystem &tagSystem() const = 0;
    virtual const DatasetLicenseSystem &datasetLicenseSystem() const = 0;

    /// The project's label-map layers with the active one.
    virtual const LayerList<PixelwiseLayer> &pixelwiseLayerList() const = 0;
    /// The project's annotation layers with the active one.
    virtual const LayerList<AnnotationLayer> &annotationLayerList() const = 0;

    /// The records in project order.
    virtual const std::vector<std::unique_ptr<DataDescriptor>> &descriptors() const = 0;
    /// The first record with exactly this identifier, or null.
    virtual DataDescriptor *findDescriptorFromID(const QString &id) const = 0;

    /// Where the records announce their changes; the project emits them as its own signals.
    virtual ProjectAnnouncements &announcements() const = 0;
    /// Renames the loaded dataset's image when the loaded dataset belongs to descriptor.
    virtual void renameLoadedImage(const DataDescriptor &descriptor, const QString &name) const = 0;
    /// Unloads the related image of the loaded dataset (announcing it even when none is
    /// loaded); nothing without a loaded dataset.
    virtual void unloadRelatedImage() const = 0;
    /// A dataset is loaded and holds a related image.
    virtual bool relatedImageLoaded() const = 0;

    /// Where the records read and write their files.
    virtual ProjectStorage &storage() const = 0;

    /// The project object behind this context; null for a stand-in.
    virtual const Project *asProject() const { return nullptr; }
    virtual bool isReadOnly() const { return false; }
    /// The revision of the project's configuration; a server refuses layer data of another one.
    virtual int32_t projectRevision() const { return 0; }
    /// False when the signed-in user may not edit data of a server project.
    virtual bool canEditData() const { return true; }
    /// Asked when saving the loaded dataset fails; empty when nobody answers.
    virtual FailureCallback failureCallback() const { return {}; }
    virtual std::optional<ExternalDataStorage> findExternalDataStorage(int) const
    {
        return std::nullopt;
    }
    /// The provider of the Authorization header of server requests; null without one.
    virtual std::shared_ptr<Network::AuthorizationProvider> authProviderShared() const
    {
        return nullptr;
    }
};

}  // namespace Quarvex
