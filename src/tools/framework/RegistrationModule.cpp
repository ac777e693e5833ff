#include "tools/framework/RegistrationModule.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Reg/RegFront.h>

#include <utility>

namespace Quarvex::RegistrationModule {

namespace {

const Utils::Expected<const RegFront::Api *, Error> &front()
{
    // The library lies beside the platform's other libraries, such as the one of the loader.
    return SharedModule::openBackendOnce<RegFront::Api>(
        reinterpret_cast<const void *>(&SharedModule::openBeside), RegFront::kModuleFile,
        RegFront::kEntryPoint, [](const Error &error) {
            Error unavailable{Error::Code::Failed,
                              "The registration library cannot be loaded (" + error.message + ")"};
            QVX_LOG_ERROR("Registration", "{}", unavailable.message);
            return unavailable;
        });
}

}  // namespace

Utils::Expected<void, Error> open()
{
    const auto &api = front();
    if (!api)
        return Utils::makeUnexpected(api.error());
    return {};
}

/// Calls one entry of the library's table, opening the library first.
template <class Result, class... Params, class... Args>
Utils::Expected<Result, Error> call(Result (*RegFront::Api::*entry)(Params...), Args &&...args)
{
    const auto &api = front();
    if (!api)
        return Utils::makeUnexpected(api.error());
    return ((*api)->*entry)(std::forward<Args>(args)...);
}

Utils::Expected<std::unique_ptr<Algorithm>, Error>
imageRegistration(SharedImageSet *fixed, SharedImageSet *moving, int model, bool updateMoving)
{
    return call(&RegFront::Api::imageRegistration, fixed, moving, model, updateMoving);
}

Utils::Expected<std::unique_ptr<Algorithm>, Error> registrationInit(const SharedImageSet *fixed,
                                                                    SharedImageSet *moving)
{
    return call(&RegFront::Api::registrationInit, fixed, moving);
}

Utils::Expected<std::unique_ptr<SignalReceiver>, Error> linkPose(const DataList &data)
{
    return call(&RegFront::Api::linkPose, data);
}

Utils::Expected<bool, Error> deformableIcp(PointCloud &fixed, PointCloud &moving,
                                           bool rigidInitialisation)
{
    return call(&RegFront::Api::deformableIcp, fixed, moving, rigidInitialisation);
}

}  // namespace Quarvex::RegistrationModule
