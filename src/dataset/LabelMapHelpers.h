#pragma once

#include "dataset/ProjectLayers.h"

#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <vector>

namespace Quarvex {

class SharedImageSet;
struct ViewerMetadata;

namespace Utils {

/// Fills the label map's label configurations (adding the component when missing) with the
/// names and colours of the layer's label types. Every configuration gets the two visibility
/// switches; a type with a flag at its position in `visible` takes that flag instead for each
/// switch that is on. The background (value 0) always ends hidden.
void setLabelDataComponent(SharedImageSet &labelMap,
                           const std::vector<ProjectLayers::PixelwiseLabelType> &labelTypes,
                           bool visible2d, bool visible3d, const std::vector<bool> &visible);

/// Sets the 2D window and level from the viewer settings and, for a volume (focus image of two
/// or more slices), the 3D pair; display options are added when missing.
void setWindowLevel(SharedImageSet &image, const ViewerMetadata &viewer);

/// Runs the morphological operation in place with a total radius of `size` voxels, in passes of
/// at most 5; a size below 1 does nothing.
void applyMorphoOperation(SharedImageSet &image,
                          MorphologicalOperationsAlgorithm::OperationMode mode, int size);

}  // namespace Utils
}  // namespace Quarvex
