#include <Quarvex/Core/SharedModule.h>

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>

namespace Quarvex::SharedModule {

void *openBeside(const void *anchor, const std::string &fileName, std::string &error)
{
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || !info.dli_fname) {
        error = fmt::format("the folder of the library that loads {} is unknown", fileName);
        return nullptr;
    }
    const std::string path
        = (std::filesystem::path(info.dli_fname).parent_path() / fileName).string();
    void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const char *reason = dlerror();
        error = reason ? reason : fmt::format("{} cannot be opened", path);
    }
    return module;
}

void *symbol(void *module, const char *name, std::string &error)
{
    dlerror();
    void *address = dlsym(module, name);
    if (!address) {
        const char *reason = dlerror();
        error = reason ? reason : fmt::format("{} is null", name);
    }
    return address;
}

}  // namespace Quarvex::SharedModule
