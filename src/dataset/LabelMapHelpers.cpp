/*
 * Changes image sets in place: label names, colours and visibility, window and level, and
 * morphological operations. Display settings live in components of the image set, which are
 * created on first use. Label settings are edited as a copy and handed back in one piece.
 */
#include "dataset/LabelMapHelpers.h"

#include "dataset/ViewerMetadata.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>
#include <map>

namespace Quarvex::Utils {

void setLabelDataComponent(SharedImageSet &labelMap,
                           const std::vector<ProjectLayers::PixelwiseLabelType> &labelTypes,
                           bool visible2d, bool visible3d, const std::vector<bool> &visible)
{
    auto *component = labelMap.components().getOrCreate<LabelDataComponent>(&labelMap);
    std::map<int, LabelDataComponent::LabelConfig> configs = component->labelConfigs();
    // Covers values that labelTypes does not mention as well; those entries are kept and only get
    // the view-wide switches.
    for (auto &[value, config] : configs) {
        config.visible2d = visible2d;
        config.visible3d = visible3d;
    }
    for (size_t k = 0; k < labelTypes.size(); ++k) {
        const ProjectLayers::PixelwiseLabelType &type = labelTypes[k];
        LabelDataComponent::LabelConfig &config = configs[type.value];
        config.name = type.name.toStdString();
        config.color = type.color;
        // Label value 0 stays hidden in both views, whatever the flags say.
        if (type.value == 0) {
            config.visible2d = false;
            config.visible3d = false;
        } else if (k < visible.size()) {
            // A type's own flag is applied only in a view that is switched on; it cannot show a
            // label in a view that is off.
            if (visible2d)
                config.visible2d = visible[k];
            if (visible3d)
                config.visible3d = visible[k];
        }
    }
    component->setLabelConfigs(std::move(configs));
}

void setWindowLevel(SharedImageSet &image, const ViewerMetadata &viewer)
{
    auto *options2d = image.components().getOrCreate<DisplayOptions2d>();
    options2d->setWindow(viewer.window2d);
    options2d->setLevel(viewer.level2d);
    const SharedImage *focus = image.img(-1);
    // With no focus image or a single slice, the 3D options are neither created nor changed; the
    // 2D ones are already set by then.
    if (!focus || focus->descriptor().slices < 2)
        return;
    auto *options3d = image.components().getOrCreate<DisplayOptions3d>();
    options3d->setWindow(viewer.window3d);
    options3d->setLevel(viewer.level3d);
}

void applyMorphoOperation(SharedImageSet &image,
                          MorphologicalOperationsAlgorithm::OperationMode mode, int size)
{
    // The algorithm takes radii up to 5; larger ones are reached by repeating it.
    constexpr int kLargestPass = 5;
    // Size 12 runs as passes of 5, 5 and 2; zero or a negative size leaves the image as it is.
    for (int remaining = size; remaining > 0;) {
        const int step = std::min(remaining, kLargestPass);
        MorphologicalOperationsAlgorithm algorithm(&image);
        // Each pass has to continue from the result of the one before, which working in place
        // provides.
        algorithm.setInPlace(true);
        algorithm.setOpMode(mode);
        algorithm.setOpSize(step);
        algorithm.compute();
        remaining -= step;
    }
}

}  // namespace Quarvex::Utils
