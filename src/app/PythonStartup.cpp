/*
 * Brings up the Python interpreter and the application's bridge to it, and publishes both through
 * globals in Utils. The module is opened first, then asked for an interpreter, which must pass a
 * package version check before the bridge is created. A failure on the way is not passed on as an
 * error: the application continues without Python, and the closing signal is emitted either way.
 */
#include "app/PythonStartup.h"

#include "app/StartupSteps.h"
#include "common/PythonSetUp.h"
#include "common/Utils.h"
#include "common/VindraPythonBridgeInterface.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Core/String.h>

#include <fmt/format.h>

namespace Quarvex {

// With the folder "/opt/b", the name "QuarvexVindra" and the suffix "-x" this gives
// "/opt/b/libQuarvexVindraPythonBridge-x.so".
std::string bridgeLibraryPath(const PythonInterpreterInterface &interpreter,
                              const std::string &applicationName)
{
    return interpreter.bridgeFolder() + "/lib" + applicationName + "PythonBridge"
           + interpreter.bridgeNameSuffix() + ".so";
}

namespace Vindra {

namespace {

// Filled with the application's version by fmt: doubled braces are single ones in Python.
constexpr const char *kPackageCheck = R"(
import importlib.metadata
try:
    import packaging.version
except ModuleNotFoundError:
    raise ValueError("The quarvex-sdk-vindra package does not seem to be installed")
expected_version = packaging.version.parse("{}")
actual_version = packaging.version.parse(importlib.metadata.version("quarvex-sdk-vindra"))
if actual_version != expected_version:
    raise ValueError(f"The version of the quarvex-sdk-vindra Python package ({{actual_version}}) "
                     f"does not match the version of this client application "
                     f"({{expected_version}}). Python will not be available. Please update your "
                     f"(virtual) environment with the correct version.")
)";

}  // namespace

std::string pythonPackageCheck()
{
    return fmt::format(kPackageCheck, kApplicationVersion);
}

std::string pythonErrorSummary(const std::string &report)
{
    // Keeps the text before the first "At:", so "ValueError: old\n\nAt: ..." becomes "ValueError:
    // old". Without that marker find returns npos and substr keeps the whole report.
    return String::trimCopy(std::string_view(report).substr(0, report.find("At:")));
}

const PythonFront::Api *openPythonModule()
{
    // The module lies beside the platform's other libraries, such as the plug-in manager's.
    const auto &opened = SharedModule::openBackendOnce<PythonFront::Api>(
        reinterpret_cast<const void *>(&PluginManager::get), PythonFront::kModuleFile,
        PythonFront::kEntryPoint, [](const Error &error) {
            QVX_LOG_ERROR("Python", "The Python module cannot be loaded ({})", error.message);
            return error;
        });
    return opened ? *opened : nullptr;
}

namespace {

// Once the interpreter is stored, each failure below takes it back, so code that tests the global
// pointer does not find an interpreter without its bridge.
void setUpInterpreterAndBridge()
{
    const PythonFront::Api *python = openPythonModule();
    PythonInterpreterInterface *interpreter = nullptr;
    if (!python || !python->firstPluginInterpreter(interpreter))
        return;
    Utils::g_pythonInterpreter = interpreter;
    if (!Utils::g_pythonInterpreter)
        return;
    try {
        // The check comes before the bridge: when it throws, the bridge is not created and the
        // handler below logs the shortened message as a warning.
        Utils::g_pythonInterpreter->exec(pythonPackageCheck());
        Utils::g_pythonBridge = createBridge<VindraPythonBridgeInterface>(
            *Utils::g_pythonInterpreter, "QuarvexVindra");
        if (!Utils::g_pythonBridge) {
            QVX_LOG_ERROR(kLogCategory, "Could not load Python interpreter bridge");
            Utils::g_pythonInterpreter = nullptr;
        }
    } catch (const std::exception &e) {
        QVX_LOG_WARN(kLogCategory, "Could not initialize Python: {}", pythonErrorSummary(e.what()));
        Utils::g_pythonInterpreter = nullptr;
        Utils::g_pythonBridge.reset();
    }
}

}  // namespace

// The signal follows failed set-ups too, so its receivers must test the globals instead of taking
// it as proof that Python is available.
void setUpPython()
{
    setUpInterpreterAndBridge();
    Utils::signalPythonSetUp().emitSignal();
}

}  // namespace Vindra
}  // namespace Quarvex
