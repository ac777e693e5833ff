// Label surfaces forward to libQuarvexImagingItk.so, opened on first use.
#include "LabelSurfaceBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

namespace Quarvex::ImagingDetail {

namespace {

const SurfaceBackend::Api *backend()
{
    static const SurfaceBackend::Api *const api = []() -> const SurfaceBackend::Api * {
        const auto found = SharedModule::openBackend<SurfaceBackend::Api>(
            reinterpret_cast<const void *>(&backend), SurfaceBackend::kModuleFile,
            SurfaceBackend::kEntryPoint);
        if (!found) {
            QVX_LOG_ERROR("Imaging", "Label surfaces are unavailable: {}", found.error().message);
            return nullptr;
        }
        return *found;
    }();
    return api;
}

}  // namespace

bool labelSurfaceAvailable()
{
    return backend() != nullptr;
}

LabelSurface extractLabelSurface(const TypedImage<uint8_t> &image, uint8_t label,
                                 const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    const SurfaceBackend::Api *api = backend();
    return api ? api->extract(image, label, lower, upper) : LabelSurface();
}

}  // namespace Quarvex::ImagingDetail
