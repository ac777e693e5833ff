#pragma once

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Python/PythonFront.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>

#include <exception>
#include <memory>
#include <string>

namespace Quarvex {

/// File of an application's interpreter bridge: "<folder>/lib<applicationName>PythonBridge
/// <suffix>.so" with folder and suffix from the interpreter.
std::string bridgeLibraryPath(const PythonInterpreterInterface &interpreter,
                              const std::string &applicationName);

/// Opens the application's bridge library, keeps it loaded for the rest of the process and
/// calls its entry "createPythonBridge" under the interpreter lock. Null, with an error in the
/// log category "Python", when the library cannot be opened, has no entry or the entry throws.
template <class Bridge>
std::unique_ptr<Bridge> createBridge(PythonInterpreterInterface &interpreter,
                                     const std::string &applicationName)
{
    const std::string path = bridgeLibraryPath(interpreter, applicationName);
    try {
        Platform::DynamicLib library(path, 0, 0);
        const auto entry = library.loadSymbol<Bridge *()>("createPythonBridge");
        QVX_LOG_DEBUG("Python", "Loading interpreter bridge {}", path);
        library.release();
        const auto lock = interpreter.holdGIL();
        return std::unique_ptr<Bridge>(entry());
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("Python", "Could not load interpreter bridge {} ({})", path, e.what());
        return nullptr;
    }
}

namespace Vindra {

/// The Python code that start-up runs to check that the interpreter's environment holds the
/// package quarvex-sdk-vindra in the application's version; it raises when it does not.
std::string pythonPackageCheck();

/// The part of a Python error report shown in the start-up warning: the text before the first
/// "At:" (the traceback), without surrounding white space.
std::string pythonErrorSummary(const std::string &report);

/// The platform's Python module, opened by the first call, the plug-in step of start-up: opening
/// it records the plug-in "Quarvex.Python". Null, with an error in the log category "Python",
/// when it cannot be opened; the application then runs without Python.
const PythonFront::Api *openPythonModule();

/// Takes the first loaded Python plug-in's interpreter, checks the package and loads the
/// bridge into Utils::g_pythonInterpreter and Utils::g_pythonBridge; on any failure both stay
/// null (a warning "Could not initialize Python: ..." or an error names why) and start-up goes
/// on. Without an interpreter nothing is logged. Ends with Utils::signalPythonSetUp.
void setUpPython();

}  // namespace Vindra
}  // namespace Quarvex
