#pragma once

#include <optional>

namespace Quarvex::Vindra {

/// The welcome box "Quarvex Vindra -- Version 1.2.0" with "Open Changelog" and "Ok"; the
/// changelog opens in the desktop's browser. Returns when the box was closed.
void showWelcomeBox();

/// The guarded part of start-up: OpenGL, the settings store, the welcome box, settings
/// migration, the log level, animations and the global registrations. Returns 0 to go on, 1
/// when OpenGL is missing and 2 for any other failure; nothing is shown for 2.
int runProtectedStartup(std::optional<int> verbosity);

}  // namespace Quarvex::Vindra
