#include "DriverProcess.h"
#include "project/Project.h"
#include "support/FixtureProject.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

/// Starts the application on a project as a separate process under a virtual display (or the
/// display there is), driven by the scripted user of ShellDriver.cpp.
TEST(ShellEndToEnd, OpenSaveAndCloseAProject)
{
    if (!e2e::canShowWindows())
        GTEST_SKIP() << "needs an X display or xvfb-run";

    TemporaryDirectory root;
    const QString folder = QString::fromStdString(root.path()) + QStringLiteral("/project");
    writeFixtureProject(folder, FixtureOptions{6, true});

    // $VINDRA_SCREENSHOTS, when set, reaches the driver with the rest of the environment.
    e2e::DriverOutput driven;
    ASSERT_NO_FATAL_FAILURE(e2e::runDriver(
        {QStringLiteral(SHELL_DRIVER), QStringLiteral("open-project"), folder},
        QProcessEnvironment::systemEnvironment(), QStringLiteral("1920x1080x24"),
        {"driver: database page", "driver: double click on the first dataset",
         "driver: annotation page: ", "driver: saved", "driver: closing", "driver: cancel wizard "},
        driven));
    const std::string &out = driven.out;
    // The dataset's name in the top bar and in the window title.
    const auto named = out.find("driver: annotation page: ");
    ASSERT_NE(named, std::string::npos);
    const std::string line = out.substr(named, out.find('\n', named) - named);
    const std::string name = line.substr(25, line.find(" | ") - 25);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(line.find("| Quarvex Vindra - " + name), std::string::npos) << line;

    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/lock")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/project.xml")));
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowGeometry").empty());
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowState").empty());
    EXPECT_EQ(GlobalSettings::loadValue("lastInstalledVersion"), "1.2.0");
}

}  // namespace
}  // namespace Quarvex::Testing
