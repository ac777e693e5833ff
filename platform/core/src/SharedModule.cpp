/*
 * Opens a shared library from the folder of the library that contains a given address, and looks
 * up symbols in it. Failures come back as NotFound errors.
 */
#include <Quarvex/Core/SharedModule.h>

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

namespace Quarvex::SharedModule {

Utils::Expected<void *, Error> openBeside(const void *anchor, const std::string &fileName)
{
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || !info.dli_fname)
        return makeError(
            Error::Code::NotFound,
            fmt::format("the folder of the library that loads {} is unknown", fileName));
    const std::string path
        = (std::filesystem::path(info.dli_fname).parent_path() / fileName).string();
    // RTLD_LOCAL keeps the module's symbols out of later libraries' lookups, so they are reached
    // through the returned handle.
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *reason = dlerror();
        return makeError(Error::Code::NotFound,
                         reason ? reason : fmt::format("{} cannot be opened", path));
    }
    return module;
}

Utils::Expected<void *, Error> symbol(void *module, const char *name)
{
    // Clears any older error, so that the text read after a null result belongs to this lookup.
    dlerror();
    void *address = dlsym(module, name);
    if (!address) {
        const char *reason = dlerror();
        return makeError(Error::Code::NotFound, reason ? reason : fmt::format("{} is null", name));
    }
    return address;
}

}  // namespace Quarvex::SharedModule
