#pragma once

#include <cstddef>
#include <cstdint>

namespace Quarvex::PredictionRemap {

/// Writes one model class into a label map: where `prediction` holds `predicted` the label map
/// takes `labelValue`, elsewhere voxels that held `labelValue` become 0, the rest stay. Both
/// buffers hold `count` elements. The elements are cut into one contiguous block per thread
/// (`threads` 0: one per core); each element is touched by one thread only. Returns whether
/// any element of `labels` changed. Any thread.
bool remap(const uint8_t *prediction, uint8_t *labels, std::size_t count, uint8_t predicted,
           uint8_t labelValue, int threads = 0);

}  // namespace Quarvex::PredictionRemap
