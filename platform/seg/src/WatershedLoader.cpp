// The watershed forwards to libQuarvexSegItk.so, opened on first use.
#include "WatershedBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

#include <string>

namespace Quarvex::Seg::detail {

namespace {

const WatershedBackend::Api *backend()
{
    // The static's initialiser runs once, even when several threads start a watershed together. A
    // null result is kept as well, so a failed load is logged once and not tried again while the
    // process runs.
    static const WatershedBackend::Api *const api = []() -> const WatershedBackend::Api * {
        std::string reason;
        const auto *found = SharedModule::openBackend<WatershedBackend::Api>(
            reinterpret_cast<const void *>(&backend), WatershedBackend::kModuleFile,
            WatershedBackend::kEntryPoint, reason);
        if (!found)
            QVX_LOG_ERROR("Seg", "The watershed is unavailable: {}", reason);
        return found;
    }();
    return api;
}

}  // namespace

WatershedOutcome runWatershed(const WatershedInput &input,
                              const std::function<void(double)> &progress,
                              std::vector<uint8_t> &labels)
{
    const WatershedBackend::Api *api = backend();
    // Without a backend, `labels` stays untouched and `progress` is not called; the caller sees
    // only Failed, and the reason is in the log.
    return api ? api->run(input, progress, labels) : WatershedOutcome::Failed;
}

}  // namespace Quarvex::Seg::detail
