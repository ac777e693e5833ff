#include "project/Project.h"
#include "support/FixtureProject.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

/// Starts the application on a project as a separate process under a virtual display (or the
/// display there is), driven by the scripted user of ShellDriver.cpp.
TEST(ShellEndToEnd, OpenSaveAndCloseAProject)
{
    const bool haveDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (!haveDisplay && xvfb.isEmpty())
        GTEST_SKIP() << "needs an X display or xvfb-run";

    TemporaryDirectory root;
    const QString folder = QString::fromStdString(root.path()) + QStringLiteral("/project");
    writeFixtureProject(folder, FixtureOptions{6, true});

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    if (!qEnvironmentVariableIsEmpty("VINDRA_SCREENSHOTS"))
        environment.insert(QStringLiteral("VINDRA_SCREENSHOTS"),
                           qEnvironmentVariable("VINDRA_SCREENSHOTS"));
    process.setProcessEnvironment(environment);
    const QStringList application{QStringLiteral(SHELL_DRIVER), QStringLiteral("open-project"),
                                  folder};
    if (haveDisplay)
        process.start(application.front(), application.mid(1));
    else
        process.start(xvfb, QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                        QStringLiteral("-screen 0 1920x1080x24")}
                                + application);
    ASSERT_TRUE(process.waitForStarted(30000));
    ASSERT_TRUE(process.waitForFinished(180000)) << "the driven application did not end";
    const std::string out = process.readAllStandardOutput().toStdString();
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(process.exitCode(), 0) << out << err;

    for (const char *step : {"driver: database page", "driver: double click on the first dataset",
                             "driver: annotation page: ", "driver: saved", "driver: closing",
                             "driver: cancel wizard "})
        EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out << err;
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
