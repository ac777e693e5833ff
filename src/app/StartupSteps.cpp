/*
 * Settles what start-up depends on: graphics environment variables, the welcome box, the log,
 * plug-ins and older settings records. The environment steps work only through the
 * EnvironmentAccess they receive, which process() binds to the real process. Qt reads its platform
 * choice when the GUI application object is created, so prepareGraphicsEnvironment() has to run
 * before that. initializeLog() gets its file name from logFilePath(), and both settings records
 * pass through one migration template.
 */
#include "app/StartupSteps.h"

#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/Version.h>

#include <cstdlib>
#include <variant>

namespace Quarvex::Vindra {

EnvironmentAccess EnvironmentAccess::process()
{
    return {[](const std::string &name) -> std::optional<std::string> {
                // An unset variable gives null, a set but empty one gives an empty string; the
                // text is copied because later environment changes may invalidate the pointer.
                if (const char *value = std::getenv(name.c_str()))
                    return std::string(value);
                return std::nullopt;
            },
            [](const std::string &name, const std::string &value) {
                Platform::setEnvironmentVariable(name, value);
            }};
}

bool runsWithoutWindow(const Args::Command &command)
{
    return std::holds_alternative<Args::ExportCommand>(command);
}

void prepareGraphicsEnvironment(const EnvironmentAccess &environment, bool withoutWindow)
{
    // Treats an unset variable like an empty one, so an empty DISPLAY counts as no display.
    const auto value
        = [&](const char *name) { return environment.get(name).value_or(std::string()); };
    if (withoutWindow) {
        // Scripts and servers run commands without a window where no display, or no OpenGL,
        // exists: such a command works on the CPU and on Qt's offscreen platform.
        environment.set("QUARVEX_DISABLE_OPENGL", "1");
        const std::string platform = value("QT_QPA_PLATFORM");
        const bool display = !value("DISPLAY").empty() || !value("WAYLAND_DISPLAY").empty();
        // Searching backwards from position 0 can match only at the start, so "wayland-egl" needs
        // a display and "offscreen" does not.
        const bool needsDisplay
            = platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
        if (platform.empty() || (needsDisplay && !display))
            environment.set("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // The default applies only when the variable is unset; a set but empty one matches neither
    // branch below and changes nothing.
    const std::string backend = environment.get("QUARVEX_GL_BACKEND").value_or("glx");
    const auto setIfEmpty = [&](const char *name, const char *setting) {
        if (value(name).empty())
            environment.set(name, setting);
    };
    if (backend == "glx") {
        setIfEmpty("QT_QPA_PLATFORM", "xcb");
    } else if (backend == "egl") {
        setIfEmpty("QT_XCB_GL_INTEGRATION", "xcb_egl");
        setIfEmpty("QT_QPA_PLATFORM", "xcb");
        setIfEmpty("QUARVEX_CLONE_QT_CONTEXT", "1");
    }
}

void skipScaledImageVariants(const EnvironmentAccess &environment)
{
    // Qt reads the variable once, when it first looks for a variant.
    const char *name = "QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING";
    // Tests for presence, not content: even an empty value set by the user is kept.
    if (!environment.get(name))
        environment.set(name, "1");
}

bool welcomeBoxDue(const std::string &lastInstalledVersion)
{
    if (lastInstalledVersion.empty())
        return true;
    return Utils::Version::fromString(kApplicationVersion)
           > Utils::Version::fromString(lastInstalledVersion);
}

int logLevelAfterStartup(std::optional<int> verbosity, int settingsLevel)
{
    // Tests whether a level was given, not its value, so a given 0 still overrides the settings.
    return verbosity ? *verbosity : settingsLevel;
}

std::string logFilePath(const std::string &homeDirectory)
{
    return homeDirectory + "/.Quarvex/QuarvexVindra.log";
}

std::string versionText()
{
    return std::string("Quarvex Vindra ") + kApplicationVersion + "\nQuarvex SDK "
           + kPlatformVersion + "\n";
}

}  // namespace Quarvex::Vindra

#include "app/PythonStartup.h"
#include "common/VindraSettings.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Settings.h>

#include <iostream>
#include <memory>

namespace Quarvex::Vindra {

void initializeLog(const std::string &homeDirectory)
{
    Log::init(Log::Debug, 0);
    // The console sink is added first, so it stays in place when the file sink throws.
    try {
        Log::addSink(std::make_shared<Log::ConsoleSink>(1));
        Log::addSink(std::make_shared<Log::FileSink>(logFilePath(homeDirectory)));
    } catch (const std::exception &e) {
        std::cout << "Error during logger initialization: " << e.what() << std::endl;
    }
}

namespace {

template <class Record> void migrateRecord(const std::string &group)
{
    const std::string name = GlobalSettings::settingsName<Record>();
    // A record that already has a version is left alone, so older values do not overwrite it at a
    // later start.
    if (SettingsMigration::version(name) > 0)
        return;
    // A default-constructed record fills the properties, which tell the migration the fields and
    // their defaults.
    Record record;
    Properties current(name);
    record.configuration(&current);
    SettingsMigration::migrateQt(group, name, current);
}

}  // namespace

void loadPlugins()
{
    // The platform's Python module is part of the platform's own plug-ins: it is opened here and
    // records its plug-in before those of the plug-in folders.
    openPythonModule();
    const int loaded = PluginManager::get().loadPlugins(
        PluginManager::defaultPluginSearchDirectories(), {}, true);
    QVX_LOG_DEBUG(kLogCategory, "Loaded {} plug-in(s) from the plug-in folders", loaded);
}

void migrateSettingsRecords()
{
    migrateRecord<VindraSettings>("Global");
    migrateRecord<Settings>("");
}

}  // namespace Quarvex::Vindra
