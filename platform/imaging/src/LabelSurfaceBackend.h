#pragma once

#include "LabelSurface.h"

/// Label surfaces come from ITK's mesh module, built into libQuarvexImagingItk.so and loaded
/// when the first surface is asked for, so that ITK is not loaded with this library.
namespace Quarvex::ImagingDetail::SurfaceBackend {

constexpr const char *kModuleFile = "libQuarvexImagingItk.so";
constexpr const char *kEntryPoint = "quarvexImagingItkBackend";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    size_t size = sizeof(Api);
    LabelSurface (*extract)(const TypedImage<uint8_t> &, uint8_t, const Eigen::Vector3i &,
                            const Eigen::Vector3i &)
        = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace Quarvex::ImagingDetail::SurfaceBackend
