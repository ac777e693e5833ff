#pragma once

#include <cstddef>
#include <string>

namespace Quarvex {

class PythonInterpreterInterface;

/// What the plug-in hands the interpreter library when it starts Python.
struct PythonStartOptions
{
    std::string packageFolder;  ///< the platform's own packages, put first on sys.path
    std::string bridgeFolder;   ///< answered by bridgeFolder()
};

/// Function table of libQuarvexPythonEmbed.so (entry point "quarvexPythonEmbedApi").
struct PythonEmbedApi
{
    std::size_t size;
    /// Starts the interpreter once per process; null, with the reason in `error`, when Python
    /// cannot be initialised. The interpreter is never destroyed.
    PythonInterpreterInterface *(*start)(const PythonStartOptions &options, std::string &error);
};

}  // namespace Quarvex
