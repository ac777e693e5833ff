/*
 * Checks start-up decisions on plain values, without starting an application or touching the
 * process environment. Steps that work on variables reach a map through over() and write into it.
 * The whole map is then compared, so a variable set by mistake fails a row just as a missing one
 * does. The other tests compare returned values: whether a command runs without a window, whether
 * the welcome box is due, which log level holds, and the log path and version texts.
 */
#include "app/StartupSteps.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace Quarvex::Vindra {
namespace {

using Environment = std::map<std::string, std::string>;

// Both functions hold a reference to the map, not a copy: it must outlive the returned access, and
// what a step writes is read from it afterwards.
EnvironmentAccess over(Environment &environment)
{
    return {[&environment](const std::string &name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                // Unset and empty must stay apart: with no QUARVEX_GL_BACKEND the glx default
                // applies, while an empty one changes nothing.
                if (found == environment.end())
                    return std::nullopt;
                return found->second;
            },
            [&environment](const std::string &name, const std::string &value) {
                environment[name] = value;
            }};
}

TEST(StartupSteps, GraphicsEnvironmentFollowsTheBackendAndKeepsSetVariables)
{
    struct Case
    {
        const char *name;
        Environment before;
        Environment after;
    };
    // An empty QT_QPA_PLATFORM is filled like an unset one, but a chosen value stays: in the egl
    // row wayland is kept and only the other two variables are added.
    const Case cases[] = {
        {"no backend means glx", {}, {{"QT_QPA_PLATFORM", "xcb"}}},
        {"glx keeps a chosen platform",
         {{"QT_QPA_PLATFORM", "offscreen"}},
         {{"QT_QPA_PLATFORM", "offscreen"}}},
        {"glx fills an empty platform",
         {{"QUARVEX_GL_BACKEND", "glx"}, {"QT_QPA_PLATFORM", ""}},
         {{"QUARVEX_GL_BACKEND", "glx"}, {"QT_QPA_PLATFORM", "xcb"}}},
        {"egl sets the empty ones only",
         {{"QUARVEX_GL_BACKEND", "egl"}, {"QT_QPA_PLATFORM", "wayland"}},
         {{"QUARVEX_GL_BACKEND", "egl"},
          {"QT_QPA_PLATFORM", "wayland"},
          {"QT_XCB_GL_INTEGRATION", "xcb_egl"},
          {"QUARVEX_CLONE_QT_CONTEXT", "1"}}},
        {"EGL in capitals changes nothing",
         {{"QUARVEX_GL_BACKEND", "EGL"}},
         {{"QUARVEX_GL_BACKEND", "EGL"}}},
        {"glx with more characters changes nothing",
         {{"QUARVEX_GL_BACKEND", "glx2"}},
         {{"QUARVEX_GL_BACKEND", "glx2"}}},
        {"an empty backend changes nothing",
         {{"QUARVEX_GL_BACKEND", ""}},
         {{"QUARVEX_GL_BACKEND", ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment = c.before;
        prepareGraphicsEnvironment(over(environment));
        EXPECT_EQ(environment, c.after);
    }
}

TEST(StartupSteps, CommandsWithoutAWindowUseTheOffscreenPlatformAndNoOpenGL)
{
    struct Case
    {
        const char *name;
        Environment before;
        const char *platform;
    };
    // A chosen xcb or wayland platform survives only with its own display variable: xcb with
    // DISPLAY stays xcb, without it becomes offscreen. The minimal platform is kept with no
    // display.
    const Case cases[] = {
        {"nothing set", {}, "offscreen"},
        {"a display, no platform chosen", {{"DISPLAY", ":0"}}, "offscreen"},
        {"xcb chosen on a display", {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}, "xcb"},
        {"xcb chosen without a display", {{"QT_QPA_PLATFORM", "xcb"}}, "offscreen"},
        {"wayland chosen without a display", {{"QT_QPA_PLATFORM", "wayland-egl"}}, "offscreen"},
        {"wayland chosen on a wayland display",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}},
         "wayland"},
        {"another platform chosen", {{"QT_QPA_PLATFORM", "minimal"}}, "minimal"},
        {"the egl backend adds nothing", {{"QUARVEX_GL_BACKEND", "egl"}}, "offscreen"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment = c.before;
        prepareGraphicsEnvironment(over(environment), true);
        // Starting from the row's own variables demands that they come through unchanged and that
        // the egl row gains no QT_XCB_GL_INTEGRATION.
        Environment expected = c.before;
        expected["QT_QPA_PLATFORM"] = c.platform;
        expected["QUARVEX_DISABLE_OPENGL"] = "1";
        EXPECT_EQ(environment, expected);
    }
    EXPECT_TRUE(runsWithoutWindow(Args::ExportCommand{"project", "out", std::nullopt}));
    EXPECT_FALSE(runsWithoutWindow(Args::OpenProjectCommand{}));
    EXPECT_FALSE(runsWithoutWindow(Args::AnnotateCommand{}));
    EXPECT_FALSE(runsWithoutWindow(Args::NoCommand{}));
}

TEST(StartupSteps, ScaledImageVariantsAreSkippedUnlessTheVariableIsSet)
{
    const char *name = "QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING";
    // Any set value counts as a choice here, even empty text, unlike QT_QPA_PLATFORM above.
    const std::pair<Environment, Environment> cases[] = {
        {{}, {{name, "1"}}},
        {{{name, "0"}}, {{name, "0"}}},
        {{{name, ""}}, {{name, ""}}},
    };
    for (const auto &[before, after] : cases) {
        Environment environment = before;
        skipScaledImageVariants(over(environment));
        EXPECT_EQ(environment, after);
    }
}

TEST(StartupSteps, WelcomeBoxIsDueForNoOrAnOlderStoredVersion)
{
    // The rows lie around the application's version 1.2.0, which itself is not due. Once that
    // version is raised, a stored 1.2.0 becomes an older one and its row must change.
    const std::pair<const char *, bool> cases[]
        = {{"", true},       {"1.1.9", true},  {"0.9", true},
           {"1.2.0", false}, {"1.3.0", false}, {"2", false}};
    for (const auto &[stored, due] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(welcomeBoxDue(stored), due);
    }
}

TEST(StartupSteps, CommandLineLevelWinsOverTheStoredOne)
{
    // Level 0 is a given level, so the option must be tested for presence, not for a nonzero
    // value.
    EXPECT_EQ(logLevelAfterStartup(0, 3), 0);
    EXPECT_EQ(logLevelAfterStartup(std::nullopt, 4), 4);
    EXPECT_EQ(logFilePath("/home/u"), "/home/u/.Quarvex/QuarvexVindra.log");
    EXPECT_EQ(versionText(), "Quarvex Vindra 1.2.0\nQuarvex SDK 4.5.0\n");
}

}  // namespace
}  // namespace Quarvex::Vindra
