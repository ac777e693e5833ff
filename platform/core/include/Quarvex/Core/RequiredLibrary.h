#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace Quarvex::RequiredLibrary {

// A system library the process opens on first use instead of linking it (so that `--version`
// and the steps before it do without it). Without it, or without one of its functions, the
// installation is broken: that is reported and the process stops, as a failed load at start-up
// would. Header-only, so that a static library can use it without linking the core library.

/// Opens `fileName` (e.g. "libcurl.so.4"); `what` names it in the message.
inline void *open(const char *fileName, const char *what, int mode = RTLD_LAZY | RTLD_LOCAL)
{
    void *library = dlopen(fileName, mode);
    if (!library) {
        std::fprintf(stderr, "Cannot load %s: %s\n", what, dlerror());
        std::abort();
    }
    return library;
}

/// Sets `function` to the library's `name`.
template <class F> void bind(void *library, F &function, const char *name, const char *what)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function) {
        std::fprintf(stderr, "%s lacks %s: %s\n", what, name, dlerror());
        std::abort();
    }
}

}  // namespace Quarvex::RequiredLibrary
