// What the end-to-end tests share: running a driver program (the application with a scripted
// user) as its own process on the X display there is, or under a virtual one, and checking
// that it ended by itself, cleanly, after every step the test expects.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

/// Whether a driver can show its windows here: an X display, or xvfb-run to make one.
inline bool canShowWindows()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY")
           || !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty();
}

/// What the driven application printed.
struct DriverOutput
{
    std::string out;
    std::string err;
};

/// Runs `application` (the driver, then its arguments) with `environment`, on the xcb platform
/// with OpenGL; without a display, under xvfb-run with a screen of `screen` ("WxHxD"). Fails
/// the test fatally when the driver does not start or does not end; its exit and that its
/// output holds each of `steps` are checked without stopping the test.
inline void runDriver(const QStringList &application, QProcessEnvironment environment,
                      const QString &screen, const std::vector<std::string> &steps,
                      DriverOutput &output)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QUARVEX_DISABLE_OPENGL"));
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        process.start(application.front(), application.mid(1));
    else
        process.start(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")),
                      QStringList{QStringLiteral("-a"), QStringLiteral("-s"),
                                  QStringLiteral("-screen 0 ") + screen}
                          + application);
    ASSERT_TRUE(process.waitForStarted(30000));
    ASSERT_TRUE(process.waitForFinished(180000)) << "the driven application did not end";
    output.out = process.readAllStandardOutput().toStdString();
    output.err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.err;
    EXPECT_EQ(process.exitCode(), 0) << output.out << output.err;
    for (const std::string &step : steps)
        EXPECT_NE(output.out.find(step), std::string::npos) << step << "\n"
                                                            << output.out << output.err;
}

}  // namespace e2e
