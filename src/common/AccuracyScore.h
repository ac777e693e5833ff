#pragma once

#include <cstdint>
#include <vector>

namespace Quarvex {

class SharedImageSet;

namespace Utils {

/// Agreement of a produced label map with a reference label map as the mean Dice coefficient:
/// one term per frame of `produced` and label value in `labelValues` (value 0, the background,
/// is skipped). A label absent from both frames scores 1. Both maps must have the same frames
/// (count and size) and hold unsigned 8-bit values; otherwise the maps cannot be compared and
/// the result is negative (not scored). Without a label to score the result is 1.
double computeAccuracyScore(const SharedImageSet &reference, const SharedImageSet &produced,
                            const std::vector<uint8_t> &labelValues);

/// The same for the label values 1 to labelCount - 1.
double computeAccuracyScore(const SharedImageSet &reference, const SharedImageSet &produced,
                            int labelCount);

}  // namespace Utils
}  // namespace Quarvex
