// Label surfaces forward to libQuarvexImagingItk.so, opened on first use.
#include "LabelSurfaceBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

namespace Quarvex::ImagingDetail {

namespace {

// Gives the module's function table, or null if it could not be opened. Both functions below go
// through it, and the lambda logs the reason for a failure before passing the error on.
const SurfaceBackend::Api *surfaceBackend()
{
    const auto &found = SharedModule::openBackendOnce<SurfaceBackend::Api>(
        reinterpret_cast<const void *>(&surfaceBackend), SurfaceBackend::kModuleFile,
        SurfaceBackend::kEntryPoint, [](const Error &error) {
            QVX_LOG_ERROR("Imaging", "Label surfaces are unavailable: {}", error.message);
            return error;
        });
    return found ? *found : nullptr;
}

}  // namespace

bool labelSurfaceAvailable()
{
    return surfaceBackend() != nullptr;
}

// May be called without asking labelSurfaceAvailable() first, but an empty surface then does not
// tell a missing module from a missing label.
LabelSurface extractLabelSurface(const TypedImage<uint8_t> &image, uint8_t label,
                                 const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    const SurfaceBackend::Api *api = surfaceBackend();
    return api ? api->extract(image, label, lower, upper) : LabelSurface();
}

}  // namespace Quarvex::ImagingDetail
