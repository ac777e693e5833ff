#pragma once

#include <cstddef>
#include <cstdint>

/// Distance maps come from ITK's distance-map filters, built into libQuarvexImagingItk.so and
/// loaded when the first map is asked for, so that ITK is not loaded with this library.
namespace Quarvex::ImagingDetail {

/// Signed distance (mm) of every pixel of a 2D mask (x fastest, non-zero inside) to its
/// outline, which runs half a pixel outside the inside pixels: outside, the distance to the
/// nearest inside pixel less half a pixel; inside, half a pixel less the distance to the
/// nearest outside pixel (half a pixel = half the smaller spacing). A mask without outside
/// (inside) pixels counts max(width, height) · spacing as that distance. False when the maps
/// are unavailable or the filter failed.
bool signedDistance2D(const uint8_t *mask, int width, int height, const double spacing[2],
                      float *distances);

namespace DistanceBackend {

constexpr const char *kModuleFile = "libQuarvexImagingItk.so";
constexpr const char *kEntryPoint = "quarvexImagingItkDistance";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    bool (*signedDistance2D)(const uint8_t *, int, int, const double *, float *) = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace DistanceBackend
}  // namespace Quarvex::ImagingDetail
