#pragma once

#include <cstdint>

namespace Quarvex {

/// Which label-map layers an imported segmentation may write.
enum class LayersToModify : int32_t {
    All = 0,     ///< every label-map layer of the project
    Active = 1,  ///< only the project's active label-map layer
};

}  // namespace Quarvex
