// Distance maps forward to libQuarvexImagingItk.so, opened on first use.
#include "DistanceMapBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

#include <string>

namespace Quarvex::ImagingDetail {

namespace {

// Returns the module's function table, or null when it could not be opened; the reason is logged
// here, so callers need not log it again.
const DistanceBackend::Api *distanceBackend()
{
    const auto &found = SharedModule::openBackendOnce<DistanceBackend::Api>(
        reinterpret_cast<const void *>(&distanceBackend), DistanceBackend::kModuleFile,
        DistanceBackend::kEntryPoint, [](const Error &error) {
            QVX_LOG_ERROR("Imaging", "Distance maps are unavailable: {}", error.message);
            return error;
        });
    return found ? *found : nullptr;
}

}  // namespace

bool signedDistance2D(const uint8_t *mask, int width, int height, const double spacing[2],
                      float *distances)
{
    const DistanceBackend::Api *api = distanceBackend();
    // Without the module this is false and `distances` is not written, so callers must check the
    // result before they read the map.
    return api && api->signedDistance2D(mask, width, height, spacing, distances);
}

}  // namespace Quarvex::ImagingDetail
