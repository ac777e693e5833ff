/*
 * Builds a settings result that changes nothing, so that a test can edit single entries before
 * applying it. The layers are made anew because the result owns its layers through unique_ptr and
 * cannot share the project's.
 */
#include "ResultFixtures.h"

namespace Quarvex::Testing {
namespace {

template <class Layer>
void copyLayers(const std::vector<std::unique_ptr<Layer>> &from,
                std::vector<std::unique_ptr<Layer>> &to, std::vector<LayerTypeMapping> &mappings,
                bool skipBackground)
{
    for (const auto &layer : from) {
        auto types = layer->types();
        // The first type is left out of the copy, so a layer copied this way must have at least
        // one.
        if (skipBackground)
            types.erase(types.begin());
        to.push_back(std::make_unique<Layer>(layer->name(), layer->id(), types));
        LayerTypeMapping mapping;
        // Counts the source layer's types, a skipped first one included: three types give the
        // mapping 0, 1, 2 although two were passed on.
        for (std::size_t i = 0; i < layer->types().size(); ++i)
            mapping.push_back(i);
        mappings.push_back(mapping);
    }
}

}  // namespace

SettingsDialogResult unchangedResult(const Project &project)
{
    SettingsDialogResult result;
    result.settings = project.settings();
    result.tagTypes = project.tagSystem().tagTypes();
    result.datasetLicenses = project.datasetLicenseSystem().definedLicenses();
    copyLayers(project.pixelwiseLayers(), result.pixelwiseLayers, result.pixelwiseLabelMappings,
               true);
    copyLayers(project.geometricAnnotationLayers(), result.geometricAnnotationLayers,
               result.geometricAnnotationMappings, false);
    return result;
}

}  // namespace Quarvex::Testing
