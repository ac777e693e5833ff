/*
 * Registers the Python plug-in when this library is loaded, but starts Python only when
 * interpreter() is first asked for it. That call opens the embed library through its function
 * table, passes it the package and bridge folders, and keeps the pointer or the failure for later
 * calls. quarvexPythonFront() gives other modules a C entry point to the same path through
 * PluginManager.
 */
#include "PythonEmbedApi.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Python/PythonFront.h>
#include <Quarvex/Python/PythonPlugin.h>

#include <dlfcn.h>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "Python";

struct PythonRegistrar
{
    PythonRegistrar()
    {
        PluginManager::get().addPlugin(
            {PythonPlugin::kName, PluginManager::State::Loaded, std::make_shared<PythonPlugin>()});
    }
};

const PythonRegistrar g_registrar;

}  // namespace

PythonPlugin::PythonPlugin() = default;

// The interpreter is left running: finalising Python at exit would run Python code (atexit
// handlers, numpy's clean-up) after the libraries it calls into may be gone.
PythonPlugin::~PythonPlugin() = default;

std::string PythonPlugin::libraryFolder()
{
    // dladdr() finds the library that contains this very function, so "/opt/q/lib/libA.so" gives
    // "/opt/q/lib"; a name without a slash gives ".".
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&PythonPlugin::libraryFolder), &info) == 0
        || !info.dli_fname)
        return ".";
    std::string path(info.dli_fname);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string PythonPlugin::packageFolder()
{
    const std::string overridden = Platform::getEnvironmentVariable("QUARVEX_PYTHON_PACKAGE_DIR");
    return overridden.empty() ? libraryFolder() + "/python" : overridden;
}

PythonInterpreterInterface *PythonPlugin::interpreter()
{
    // Held through the whole start, so a second thread's first call waits for the result instead
    // of starting Python again.
    std::lock_guard lock(m_mutex);
    if (m_interpreter)
        return m_interpreter;
    // A failure is final, but the variable is read again on later calls: disabling does not set
    // m_failed.
    if (m_failed || Platform::getEnvironmentVariable("QUARVEX_DISABLE_PYTHON") == "1")
        return nullptr;
    const auto api = SharedModule::openBackend<PythonEmbedApi>(
        reinterpret_cast<const void *>(&PythonPlugin::libraryFolder), "libQuarvexPythonEmbed.so",
        "quarvexPythonEmbedApi");
    if (!api) {
        m_failed = true;
        QVX_LOG_INFO(kCategory, "Python is not available: {}", api.error().message);
        return nullptr;
    }
    std::string error;
    m_interpreter = (*api)->start({packageFolder(), libraryFolder()}, error);
    if (!m_interpreter) {
        m_failed = true;
        QVX_LOG_INFO(kCategory, "Python is not available: {}", error);
    }
    return m_interpreter;
}

}  // namespace Quarvex

extern "C" __attribute__((visibility("default"))) const Quarvex::PythonFront::Api *
quarvexPythonFront()
{
    static const Quarvex::PythonFront::Api api{
        sizeof(Quarvex::PythonFront::Api), [](Quarvex::PythonInterpreterInterface *&interpreter) {
            const auto plugins
                = Quarvex::PluginManager::get().loadedPlugins<Quarvex::PythonPlugin>();
            // False means no plug-in; true with a null interpreter means Python is disabled or
            // could not start.
            if (plugins.empty())
                return false;
            interpreter = plugins.front()->interpreter();
            return true;
        }};
    return &api;
}
