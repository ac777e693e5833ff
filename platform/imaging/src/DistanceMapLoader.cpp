// Distance maps forward to libQuarvexImagingItk.so, opened on first use.
#include "DistanceMapBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

#include <string>

namespace Quarvex::ImagingDetail {

namespace {

const DistanceBackend::Api *backend()
{
    static const DistanceBackend::Api *const api = []() -> const DistanceBackend::Api * {
        const auto found = SharedModule::openBackend<DistanceBackend::Api>(
            reinterpret_cast<const void *>(&backend), DistanceBackend::kModuleFile,
            DistanceBackend::kEntryPoint);
        if (!found) {
            QVX_LOG_ERROR("Imaging", "Distance maps are unavailable: {}", found.error().message);
            return nullptr;
        }
        return *found;
    }();
    return api;
}

}  // namespace

bool signedDistance2D(const uint8_t *mask, int width, int height, const double spacing[2],
                      float *distances)
{
    const DistanceBackend::Api *api = backend();
    return api && api->signedDistance2D(mask, width, height, spacing, distances);
}

}  // namespace Quarvex::ImagingDetail
