#pragma once

#include "app/Args.h"
#include "common/AppVersion.h"

#include <functional>
#include <optional>
#include <string>

namespace Quarvex::Vindra {

inline constexpr const char *kPlatformVersion = "4.5.0";
inline constexpr const char *kOrganisationName = "Quarvex";
inline constexpr const char *kApplicationName = "Quarvex Vindra";
/// Category of every log line the shell writes itself.
inline constexpr const char *kLogCategory = "Vindra.QuarvexVindra";

/// Reads and writes process environment variables; the start-up steps take it so that tests can
/// run them over a map.
struct EnvironmentAccess
{
    /// The value, or nothing when the variable is not set.
    std::function<std::optional<std::string>(const std::string &)> get;
    std::function<void(const std::string &, const std::string &)> set;

    /// The process environment.
    static EnvironmentAccess process();
};

/// Whether the command runs without any window (`export`): it shows no box, and needs neither
/// a display nor OpenGL.
bool runsWithoutWindow(const Args::Command &command);

/// Picks the Qt platform plug-in and GL integration from QUARVEX_GL_BACKEND (default "glx"):
/// "glx" sets QT_QPA_PLATFORM=xcb, "egl" also the EGL integration and the context clone flag;
/// a variable that already has a value keeps it, and any other backend changes nothing.
/// `withoutWindow` (see runsWithoutWindow) sets QUARVEX_DISABLE_OPENGL=1 and the offscreen
/// platform instead, whatever the backend; a chosen platform stays, unless it needs a display
/// (xcb, wayland) and neither DISPLAY nor WAYLAND_DISPLAY is set.
void prepareGraphicsEnvironment(const EnvironmentAccess &environment, bool withoutWindow = false);

/// Turns off Qt's search for "@2x" variants of images (QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING=1)
/// unless the variable is set. Our images have no such variants, and at a fractional scale Qt
/// asks the file system for one whenever a style-sheet rule with a background is resolved for a
/// widget, thousands of times before the first window shows.
void skipScaledImageVariants(const EnvironmentAccess &environment);

/// Whether the welcome box is due: no stored version, or one older than the running version.
bool welcomeBoxDue(const std::string &lastInstalledVersion);

/// The log level once start-up is done: the command line's level when given, else the one from
/// the application settings.
int logLevelAfterStartup(std::optional<int> verbosity, int settingsLevel);

/// "<home>/.Quarvex/QuarvexVindra.log".
std::string logFilePath(const std::string &homeDirectory);

/// The two lines of `--version`.
std::string versionText();

}  // namespace Quarvex::Vindra

namespace Quarvex::Vindra {

/// Starts the platform log at debug level with a console sink and the file sink of
/// logFilePath(home); a sink that fails is reported on standard output and start-up goes on.
void initializeLog(const std::string &homeDirectory);

/// Loads and initialises the plug-in libraries of the platform's plug-in folders
/// ($QUARVEX_PLUGIN_PATH, then "quarvex-plugins" beside the platform's libraries). A plug-in that
/// fails is recorded and logged by the plug-in manager; start-up goes on without it.
void loadPlugins();

/// Converts the settings records of older versions once: the application settings under the
/// group "Global", the platform's settings under "".
void migrateSettingsRecords();

}  // namespace Quarvex::Vindra
