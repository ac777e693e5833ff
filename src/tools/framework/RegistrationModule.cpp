/*
 * Forwards registration calls to functions in a library that is opened on demand. Each wrapper
 * names an entry of the library's function table, and call() fetches the table through front() and
 * either runs the entry or returns the opening error. No wrapper needs open() to have been called
 * before it.
 */
#include "tools/framework/RegistrationModule.h"

#include "common/PlatformLibrary.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Reg/RegFront.h>

#include <utility>

namespace Quarvex::RegistrationModule {

namespace {

// Returns a reference to the one shared result, so a success and a failure are both reused by
// later calls.
const Utils::Expected<const RegFront::Api *, Error> &front()
{
    return openPlatformLibraryOnce<RegFront::Api>(RegFront::kModuleFile, RegFront::kEntryPoint,
                                                  "Registration",
                                                  "The registration library cannot be loaded");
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
    // Dereferencing the Expected gives the table pointer, and ->* then picks the function pointer
    // stored in the chosen entry. The entry's plain result is wrapped into the Expected on return.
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

// Two answers are nested here: an error means the library did not open, while a value of false
// means that the entry ran and reported false.
Utils::Expected<bool, Error> deformableIcp(PointCloud &fixed, PointCloud &moving,
                                           bool rigidInitialisation)
{
    return call(&RegFront::Api::deformableIcp, fixed, moving, rigidInitialisation);
}

}  // namespace Quarvex::RegistrationModule
