// Linear and deformable registration forward to libQuarvexRegItk.so, opened on first use.
#include "LinearRegistration.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

namespace Quarvex::RegDetail {

namespace {

// Both forwarders get the module's table from here, so linear and demons registration share one
// opening of the module and one outcome. The result holds either the table or the reason there is
// none, and a caller must test it before dereferencing.
const Utils::Expected<const RegistrationBackend::Api *, Error> &backend()
{
    return SharedModule::openBackendOnce<RegistrationBackend::Api>(
        reinterpret_cast<const void *>(&backend), RegistrationBackend::kModuleFile,
        RegistrationBackend::kEntryPoint,
        [](const Error &error) {
            // The message goes to the log and the error is handed on unchanged; the forwarders
            // then put their own wording in front of it.
            QVX_LOG_ERROR("Reg", "Image registration is unavailable: {}", error.message);
            return error;
        },
        [](const RegistrationBackend::Api &api) {
            // The forwarders call through the table without testing the entry, so a null one has
            // to be caught here. The check covers the whole table: a module with both linear
            // entries but no demons2D fails it, and linear registration is then unavailable too.
            return api.linear2D && api.linear3D && api.demons2D && api.demons3D;
        });
}

// Takes a pointer to a member of the table instead of a function, because the caller names the
// entry before the module has been opened.
Utils::Expected<LinearResult, Error> forward(LinearFunction RegistrationBackend::Api::*function,
                                             const PlainImage &fixed, const PlainImage &moving,
                                             const LinearOptions &options, Progress *progress)
{
    const auto &found = backend();
    // A module that cannot be opened becomes an ordinary Failed result. Only the message of the
    // loader's error is kept, not its code.
    if (!found)
        return makeError(Error::Code::Failed,
                         "Image registration is not available: " + found.error().message);
    // `*found` is the table's address and `->*` picks the entry from it. The outer parentheses are
    // needed because a call binds tighter than `->*`.
    return ((*found)->*function)(fixed, moving, options, progress);
}

// Works as forward() does, but the demons entries have another signature, with an initial field
// and their own options.
Utils::Expected<PlainField, Error> forwardDemons(DemonsFunction RegistrationBackend::Api::*function,
                                                 const PlainImage &fixed, const PlainImage &moving,
                                                 const PlainField &initial,
                                                 const DemonsOptions &options, Progress *progress)
{
    const auto &found = backend();
    if (!found)
        return makeError(Error::Code::Failed,
                         "Image registration is not available: " + found.error().message);
    return ((*found)->*function)(fixed, moving, initial, options, progress);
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
