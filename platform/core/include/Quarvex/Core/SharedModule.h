#pragma once

#include <string>

namespace Quarvex::SharedModule {

/// Opens the shared module `fileName` from the folder of the library that holds `anchor` (any
/// address inside the caller's own library), so a module is found next to the library that
/// loads it wherever both are installed. The module stays loaded for the life of the process.
/// Null, with the reason in `error`, when it cannot be opened.
void *openBeside(const void *anchor, const std::string &fileName, std::string &error);

/// The address of `name` in `module`; null, with the reason in `error`, when it has none.
void *symbol(void *module, const char *name, std::string &error);

/// The function table of a backend module: opens `fileName` beside `anchor` (see openBeside),
/// calls its entry point `entryPoint` (a `const Api *()` function) and checks that the table was
/// built against this library (its `size` field equals sizeof(Api)). Null, with the reason in
/// `error` where there is one, when the module cannot be opened, has no entry point, hands out
/// no table or one of another size.
template <class Api>
const Api *openBackend(const void *anchor, const std::string &fileName, const char *entryPoint,
                       std::string &error)
{
    void *module = openBeside(anchor, fileName, error);
    void *entry = module ? symbol(module, entryPoint, error) : nullptr;
    const Api *api = entry ? reinterpret_cast<const Api *(*)()>(entry)() : nullptr;
    if (api && api->size != sizeof(Api)) {
        error = "the module does not match this library";
        return nullptr;
    }
    return api;
}

}  // namespace Quarvex::SharedModule
