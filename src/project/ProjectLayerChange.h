#pragma once

#include "project/ProjectLayers.h"
#include "project/ProjectSettings.h"

#include <Quarvex/Core/Flags.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class Project;
struct ProjectParts;

/// For each type of a new layer, the index of the type of the old layer with the same id that
/// it continues, or nothing for a new type.
using TypeCorrespondence = std::vector<std::optional<std::size_t>>;

/// Outcome of replacing a project's layers.
struct LayerChangeResult
{
    /// False when the change was refused; nothing changed then.
    bool applied = false;
    /// Datasets with a stored file that could not be brought in line with the new layers (each
    /// logged with the file); the layers are changed all the same.
    std::vector<DataDescriptor *> unmigrated;

    explicit operator bool() const { return applied; }
};

/// Replaces the layer definitions of a local project and migrates every stored label map and
/// annotation file to them. GUI thread only.
class ProjectLayerChange
{
public:
    using PixelwiseLayer = ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
    using AnnotationLayer = ProjectLayers::TypeSpecificData<ProjectLayers::GeometricAnnotationType>;

    /// Refused for other than local projects, for correspondence lists that do not fit the new
    /// layers and for type flags that disagree with the layers given.
    static LayerChangeResult
    applyNewLayers(Project &project, const ProjectParts &parts, Flags<ProjectType> flags,
                   std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise,
                   const std::vector<TypeCorrespondence> &pixelwiseCorrespondence,
                   std::vector<std::unique_ptr<AnnotationLayer>> annotations,
                   const std::vector<TypeCorrespondence> &annotationCorrespondence);

    /// Rewrites the label values of every stored label map of old layer `oldIndex`; false when
    /// no value changes (nothing is touched). Datasets whose file could not be rewritten are
    /// appended to `failed` and keep their timestamp.
    static bool migrateData(Project &project, std::size_t oldIndex, const PixelwiseLayer &layer,
                            const TypeCorrespondence &correspondence,
                            std::vector<DataDescriptor *> *failed);
    /// Renumbers (or drops) the annotation types of every stored annotation file of old layer
    /// `oldIndex`; always true.
    static bool migrateData(Project &project, std::size_t oldIndex, const AnnotationLayer &layer,
                            const TypeCorrespondence &correspondence,
                            std::vector<DataDescriptor *> *failed);
};

}  // namespace Quarvex
