#pragma once

#include <Quarvex/Core/Signal.h>

namespace Quarvex::Utils {

/// Emitted on the GUI thread once start-up has finished setting Python up, when
/// g_pythonInterpreter holds its final value (null when Python is not available). Widgets built
/// before that (a page a command line opens at once) follow it from here.
Signal<> &signalPythonSetUp();

}  // namespace Quarvex::Utils
