#pragma once

#include <Quarvex/Core/Error.h>

#include <string>

namespace Quarvex::SharedModule {

/// Opens the shared module `fileName` from the folder of the library that holds `anchor` (any
/// address inside the caller's own library), so a module is found next to the library that
/// loads it wherever both are installed. The module stays loaded for the life of the process.
/// NotFound, with the loader's reason, when it cannot be opened.
Utils::Expected<void *, Error> openBeside(const void *anchor, const std::string &fileName);

/// The address of `name` in `module`; NotFound, with the loader's reason, when it has none.
Utils::Expected<void *, Error> symbol(void *module, const char *name);

/// The function table of a backend module: opens `fileName` beside `anchor` (see openBeside),
/// calls its entry point `entryPoint` (a `const Api *()` function) and checks that the table was
/// built against this library (its `size` field equals sizeof(Api)). NotFound when the module
/// cannot be opened or has no entry point, Failed when it hands out no table or one of another
/// size.
template <class Api>
Utils::Expected<const Api *, Error> openBackend(const void *anchor, const std::string &fileName,
                                                const char *entryPoint)
{
    const auto module = openBeside(anchor, fileName);
    if (!module)
        return Utils::makeUnexpected(module.error());
    const auto entry = symbol(*module, entryPoint);
    if (!entry)
        return Utils::makeUnexpected(entry.error());
    const Api *api = reinterpret_cast<const Api *(*)()>(*entry)();
    if (!api)
        return makeError(Error::Code::Failed, "the module hands out no functions");
    if (api->size != sizeof(Api))
        return makeError(Error::Code::Failed, "the module does not match this library");
    return api;
}

/// The function table of a backend module (see openBackend), opened by the first call and kept
/// for the life of the process: later calls return what the first one found, table or error,
/// and never try again. A table that fails `usable` counts as one of another library. On
/// failure `unavailable` turns the loader's error into the one every caller gets; it runs once,
/// so it may also log. What the first call found is kept per call site (the type of
/// `unavailable`): each backend has one function that calls this.
template <class Api, class Unavailable>
const Utils::Expected<const Api *, Error> &
openBackendOnce(const void *anchor, const std::string &fileName, const char *entryPoint,
                Unavailable unavailable, bool (*usable)(const Api &) = nullptr)
{
    static const Utils::Expected<const Api *, Error> opened
        = [&]() -> Utils::Expected<const Api *, Error> {
        auto found = openBackend<Api>(anchor, fileName, entryPoint);
        if (found && usable && !usable(**found))
            return Utils::makeUnexpected(
                unavailable(Error{Error::Code::Failed, "the module does not match this library"}));
        if (!found)
            return Utils::makeUnexpected(unavailable(found.error()));
        return found;
    }();
    return opened;
}

}  // namespace Quarvex::SharedModule
