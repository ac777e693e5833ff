// Linear and deformable registration forward to libQuarvexRegItk.so, opened on first use.
#include "LinearRegistration.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

namespace Quarvex::RegDetail {

namespace {

struct Backend
{
    const RegistrationBackend::Api *api = nullptr;
    std::string reason;  // why the module is unavailable
};

const Backend &backend()
{
    static const Backend loaded = [] {
        Backend b;
        const auto *found = SharedModule::openBackend<RegistrationBackend::Api>(
            reinterpret_cast<const void *>(&backend), RegistrationBackend::kModuleFile,
            RegistrationBackend::kEntryPoint, b.reason);
        if (found && found->linear2D && found->linear3D && found->demons2D && found->demons3D) {
            b.api = found;
            return b;
        }
        if (found)
            b.reason = "the module does not match this library";
        QVX_LOG_ERROR("Reg", "Image registration is unavailable: {}", b.reason);
        return b;
    }();
    return loaded;
}

std::optional<LinearResult> forward(LinearFunction RegistrationBackend::Api::*function,
                                    const PlainImage &fixed, const PlainImage &moving,
                                    const LinearOptions &options, Progress *progress,
                                    std::string &error)
{
    const Backend &b = backend();
    if (!b.api) {
        error = "Image registration is not available: " + b.reason;
        return std::nullopt;
    }
    return (b.api->*function)(fixed, moving, options, progress, error);
}

std::optional<PlainField> forwardDemons(DemonsFunction RegistrationBackend::Api::*function,
                                        const PlainImage &fixed, const PlainImage &moving,
                                        const PlainField &initial, const DemonsOptions &options,
                                        Progress *progress, std::string &error)
{
    const Backend &b = backend();
    if (!b.api) {
        error = "Image registration is not available: " + b.reason;
        return std::nullopt;
    }
    return (b.api->*function)(fixed, moving, initial, options, progress, error);
}

}  // namespace

std::optional<PlainField> registerDemons2D(const PlainImage &fixed, const PlainImage &moving,
                                           const PlainField &initial, const DemonsOptions &options,
                                           Progress *progress, std::string &error)
{
    return forwardDemons(&RegistrationBackend::Api::demons2D, fixed, moving, initial, options,
                         progress, error);
}

std::optional<PlainField> registerDemons3D(const PlainImage &fixed, const PlainImage &moving,
                                           const PlainField &initial, const DemonsOptions &options,
                                           Progress *progress, std::string &error)
{
    return forwardDemons(&RegistrationBackend::Api::demons3D, fixed, moving, initial, options,
                         progress, error);
}

std::optional<LinearResult> registerLinear2D(const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress,
                                             std::string &error)
{
    return forward(&RegistrationBackend::Api::linear2D, fixed, moving, options, progress, error);
}

std::optional<LinearResult> registerLinear3D(const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress,
                                             std::string &error)
{
    return forward(&RegistrationBackend::Api::linear3D, fixed, moving, options, progress, error);
}

}  // namespace Quarvex::RegDetail
