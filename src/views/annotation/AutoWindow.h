#pragma once

namespace Quarvex {

class DisplayOptionsBase;
class SharedImageSet;

namespace Utils {

/// Windows the image with the window its file recommends (HistogramDataComponent::ownWindowLevel)
/// when there is one, else from its focused frame's value distribution: the window spans the values
/// between the `lowCut` and 1 − `highCut` fractions of the sorted voxels (original values).
/// False, and the options untouched, for an empty or constant frame.
bool autoWindow(SharedImageSet &image, DisplayOptionsBase &options, double lowCut, double highCut);

}  // namespace Utils
}  // namespace Quarvex
