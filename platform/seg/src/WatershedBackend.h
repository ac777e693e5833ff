#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/// The watershed of the interactive segmentation runs on ITK, built into the module
/// libQuarvexSegItk.so and loaded when the first watershed starts, so that ITK is not loaded
/// with this library.
namespace Quarvex::Seg::detail {

/// A crop and its seeds, x fastest; `dimensions` is 2 (extent[2] == 1) or 3.
struct WatershedInput
{
    int dimensions = 3;
    int extent[3] = {1, 1, 1};
    double spacing[3] = {1, 1, 1};
    const float *intensities = nullptr;
    const uint8_t *markers = nullptr;  ///< 0 where no seed was painted
    std::size_t count = 0;
    int smoothing = 0;
    const std::atomic<bool> *abort = nullptr;  ///< polled while the filters run
};

enum class WatershedOutcome { Completed, Aborted, Failed };

/// Floods the gradient of the crop from the seeds; `labels` gets one value per voxel.
/// `progress` is called with the share done (0 to 1) on the calling thread.
WatershedOutcome runWatershed(const WatershedInput &input,
                              const std::function<void(double)> &progress,
                              std::vector<uint8_t> &labels);

namespace WatershedBackend {

constexpr const char *kModuleFile = "libQuarvexSegItk.so";
constexpr const char *kEntryPoint = "quarvexSegItkBackend";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    WatershedOutcome (*run)(const WatershedInput &, const std::function<void(double)> &,
                            std::vector<uint8_t> &)
        = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace WatershedBackend

}  // namespace Quarvex::Seg::detail
