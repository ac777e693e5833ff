#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// The ITK filters of the label-map refinement live in the module libQuarvexSegItk.so (beside
/// the watershed), loaded when the first refinement runs. The functions work on a binary mask
/// (1 inside, 0 outside) of a box cut from one frame, x fastest; neighbours are face neighbours
/// (6 in a volume, 4 in a slice) and distances count voxels. Safe on any thread.
namespace Quarvex::Seg::detail {

struct MaskBox
{
    int dimensions = 3;  ///< 2 when extent[2] == 1
    int extent[3] = {1, 1, 1};
    uint8_t *mask = nullptr;
    std::size_t count = 0;
};

namespace RefinementBackend {

constexpr const char *kModuleFile = "libQuarvexSegItk.so";
constexpr const char *kEntryPoint = "quarvexSegItkRefinement";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    /// Keeps the components of at least `minSize` voxels, and of those the `maxCount` largest
    /// (all when maxCount <= 0; equal sizes keep the one met first in voxel order).
    bool (*keepComponents)(MaskBox &box, int maxCount, std::size_t minSize) = nullptr;
    /// The sizes of the components, largest first.
    bool (*componentSizes)(const MaskBox &box, std::vector<std::size_t> &sizes) = nullptr;
    /// Sets the background regions that do not reach the box's border.
    bool (*fillHoles)(MaskBox &box) = nullptr;
    /// Squared distance of every voxel to the nearest mask voxel (0 on the mask); with an empty
    /// mask every value is larger than any distance in the box.
    bool (*squaredDistanceToMask)(const MaskBox &box, float *distances) = nullptr;
    /// Gaussian smoothing of the mask (sigma in voxels), then the voxels of at least 0.5.
    bool (*gaussianThreshold)(MaskBox &box, double sigma) = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace RefinementBackend

/// The module's functions, or null (logged once) when it cannot be loaded.
const RefinementBackend::Api *refinementBackend();

}  // namespace Quarvex::Seg::detail
