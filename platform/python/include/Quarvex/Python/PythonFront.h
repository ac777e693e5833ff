#pragma once

#include <cstddef>

namespace Quarvex {

class PythonInterpreterInterface;

/// The Python module (libQuarvexPython.so) as a program sees it that opens it when it first
/// needs Python rather than linking it: opening the module records its plug-in "Quarvex.Python"
/// with the plug-in manager, and its entry point hands out this table.
namespace PythonFront {

constexpr const char *kModuleFile = "libQuarvexPython.so";
constexpr const char *kEntryPoint = "quarvexPythonFront";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    /// Whether a loaded plug-in of the manager is a PythonPlugin; for the first that is,
    /// `interpreter` is set to its interpreter (PythonPlugin::interpreter(), possibly null).
    bool (*firstPluginInterpreter)(PythonInterpreterInterface *&interpreter);
};

}  // namespace PythonFront
}  // namespace Quarvex
