#pragma once

#include "dataset/DatasetLicenseSystem.h"
#include "dataset/TagType.h"
#include "project/Project.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

namespace Network {
class AuthorizationProvider;
}

/// For each type of a result layer (label maps: Background first), the index of the type of the
/// open project's layer with the same id that it continues; nothing for a new type.
using LayerTypeMapping = std::vector<std::optional<std::size_t>>;

/// The desired state of one project's settings, tags, licences and layers as the settings
/// dialog hands it back; owns its layer definitions, so it moves but does not copy.
struct SettingsDialogResult
{
    /// Empty name and path, no kinds or data types, grouping Patient/Study/Series.
    SettingsDialogResult();
    ~SettingsDialogResult();
    SettingsDialogResult(SettingsDialogResult &&) noexcept;
    SettingsDialogResult &operator=(SettingsDialogResult &&) noexcept;
    SettingsDialogResult(const SettingsDialogResult &) = delete;
    SettingsDialogResult &operator=(const SettingsDialogResult &) = delete;

    Project::Settings settings;
    std::vector<TagType> tagTypes;
    std::vector<DatasetLicenseSystem::DatasetLicense> datasetLicenses;
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwiseLayers;
    /// One entry per element of pixelwiseLayers; each entry starts with 0 for the Background.
    std::vector<LayerTypeMapping> pixelwiseLabelMappings;
    std::vector<std::unique_ptr<Project::AnnotationLayer>> geometricAnnotationLayers;
    std::vector<LayerTypeMapping> geometricAnnotationMappings;
    /// Set by the wizard for a new server project only.
    std::shared_ptr<Network::AuthorizationProvider> authorizationProvider;
};

}  // namespace Quarvex
