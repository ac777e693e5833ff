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
        const auto found = SharedModule::openBackend<RegistrationBackend::Api>(
            reinterpret_cast<const void *>(&backend), RegistrationBackend::kModuleFile,
            RegistrationBackend::kEntryPoint);
        const RegistrationBackend::Api *api = found ? *found : nullptr;
        if (api && api->linear2D && api->linear3D && api->demons2D && api->demons3D) {
            b.api = api;
            return b;
        }
        b.reason = found ? "the module does not match this library" : found.error().message;
        QVX_LOG_ERROR("Reg", "Image registration is unavailable: {}", b.reason);
        return b;
    }();
    return loaded;
}

Utils::Expected<LinearResult, Error> forward(LinearFunction RegistrationBackend::Api::*function,
                                             const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress)
{
    const Backend &b = backend();
    if (!b.api)
        return makeError(Error::Code::Failed, "Image registration is not available: " + b.reason);
    return (b.api->*function)(fixed, moving, options, progress);
}

Utils::Expected<PlainField, Error> forwardDemons(DemonsFunction RegistrationBackend::Api::*function,
                                                 const PlainImage &fixed, const PlainImage &moving,
                                                 const PlainField &initial,
                                                 const DemonsOptions &options, Progress *progress)
{
    const Backend &b = backend();
    if (!b.api)
        return makeError(Error::Code::Failed, "Image registration is not available: " + b.reason);
    return (b.api->*function)(fixed, moving, initial, options, progress);
}

}  // namespace

Utils::Expected<PlainField, Error>
registerDemons2D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                 const DemonsOptions &options, Progress *progress)
{
    return forwardDemons(&RegistrationBackend::Api::demons2D, fixed, moving, initial, options,
                         progress);
}

Utils::Expected<PlainField, Error>
registerDemons3D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                 const DemonsOptions &options, Progress *progress)
{
    return forwardDemons(&RegistrationBackend::Api::demons3D, fixed, moving, initial, options,
                         progress);
}

Utils::Expected<LinearResult, Error> registerLinear2D(const PlainImage &fixed,
                                                      const PlainImage &moving,
                                                      const LinearOptions &options,
                                                      Progress *progress)
{
    return forward(&RegistrationBackend::Api::linear2D, fixed, moving, options, progress);
}

Utils::Expected<LinearResult, Error> registerLinear3D(const PlainImage &fixed,
                                                      const PlainImage &moving,
                                                      const LinearOptions &options,
                                                      Progress *progress)
{
    return forward(&RegistrationBackend::Api::linear3D, fixed, moving, options, progress);
}

}  // namespace Quarvex::RegDetail
