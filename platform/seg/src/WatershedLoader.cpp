// The watershed forwards to libQuarvexSegItk.so, opened on first use.
#include "WatershedBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

#include <string>

namespace Quarvex::Seg::detail {

namespace {

const WatershedBackend::Api *backend()
{
    static const WatershedBackend::Api *const api = []() -> const WatershedBackend::Api * {
        std::string reason;
        void *module = SharedModule::openBeside(reinterpret_cast<const void *>(&backend),
                                                WatershedBackend::kModuleFile, reason);
        void *entry = module ? SharedModule::symbol(module, WatershedBackend::kEntryPoint, reason)
                             : nullptr;
        const WatershedBackend::Api *found
            = entry ? reinterpret_cast<WatershedBackend::EntryPoint>(entry)() : nullptr;
        if (found && found->size == sizeof(WatershedBackend::Api))
            return found;
        QVX_LOG_ERROR("Seg", "The watershed is unavailable: {}",
                      found ? "the module does not match this library" : reason);
        return nullptr;
    }();
    return api;
}

}  // namespace

WatershedOutcome runWatershed(const WatershedInput &input,
                              const std::function<void(double)> &progress,
                              std::vector<uint8_t> &labels)
{
    const WatershedBackend::Api *api = backend();
    return api ? api->run(input, progress, labels) : WatershedOutcome::Failed;
}

}  // namespace Quarvex::Seg::detail
