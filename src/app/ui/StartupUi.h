#pragma once

#include <functional>
#include <optional>

namespace Quarvex::Vindra {

/// The welcome box "Quarvex Vindra -- Version 1.2.0" with "Open Changelog" and "Ok"; the
/// changelog opens in the desktop's browser. Returns when the box was closed.
void showWelcomeBox();

/// Gives the DICOM module a default authorization provider that asks the user to log in (basic
/// login offered), so DICOM sources behind a login load in projects without a provider of their
/// own. Without a loaded DICOM plug-in nothing happens. GUI thread.
void installDicomAuthorization();

/// The guarded part of start-up: OpenGL, the settings store, the welcome box, the plug-ins,
/// Python (for a command with a window once a window has painted, see finishStartupWork()),
/// settings migration, the log level, animations and the global registrations. Returns 0 to go
/// on, 1 when OpenGL is missing (logged) or no OpenGL context can be made (shown in a box), and 2
/// for any other failure; nothing is shown for 2. A command without a window (`withoutWindow`)
/// skips the OpenGL check and the welcome box: a box nobody can answer would stop it for good,
/// and the box stays due for the next start with a window.
int runProtectedStartup(std::optional<int> verbosity, bool withoutWindow = false);
/// The same guard around other steps: the exit code for what they throw.
int runProtectedStartup(const std::function<void()> &steps);

/// Runs the start-up work still waiting for a window's first paint (Python), for a run that ends
/// before any window painted. GUI thread.
void finishStartupWork();

}  // namespace Quarvex::Vindra
