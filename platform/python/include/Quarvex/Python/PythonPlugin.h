#pragma once

#include <Quarvex/Core/PluginManager.h>

#include <memory>
#include <mutex>
#include <string>

namespace Quarvex {

class PythonInterpreterInterface;

/// The built-in plug-in "Quarvex.Python": starts the embedded interpreter on first request.
/// The interpreter lives in its own library (libQuarvexPythonEmbed.so, beside this one) that
/// links libpython, so a machine without a usable Python still runs everything else: the
/// interpreter is then null. Thread-safe.
class PythonPlugin : public QuarvexLibPlugin
{
public:
    static constexpr const char *kName = "Quarvex.Python";

    PythonPlugin();
    ~PythonPlugin() override;

    /// The interpreter, started on the first call; null when QUARVEX_DISABLE_PYTHON is "1"
    /// (asked on every call until the interpreter runs), or when it cannot be started (asked
    /// once: the reason is logged in the category "Python").
    PythonInterpreterInterface *interpreter();

    /// Folder of the platform's own Python packages, added to the interpreter's path:
    /// $QUARVEX_PYTHON_PACKAGE_DIR when set, else "python" beside this library.
    static std::string packageFolder();
    /// Folder of this library, where interpreter bridges are looked for.
    static std::string libraryFolder();

private:
    std::mutex m_mutex;
    PythonInterpreterInterface *m_interpreter = nullptr;  // lives until the process ends
    bool m_failed = false;
};

}  // namespace Quarvex
