// Start-up of the application to its first painted main window, on the 30-dataset sample
// project and on a 10,000-dataset project (records only), each started several times as a new
// process; `vindra --version` in the same run is the floor of loading the libraries. Run it
// under a display: xvfb-run -a -s "-screen 0 1920x1080x24" build-bench/bin/startup_bench
#include "project/Project.h"
#include "support/FixtureProject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

double nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Runs the program once; returns its standard output and error together with the wall time.
std::pair<QString, double> run(const QString &program, const QStringList &arguments,
                               const QProcessEnvironment &environment)
{
    QProcess process;
    QProcessEnvironment withLaunch = environment;
    const double launch = nowNs();
    withLaunch.insert(QStringLiteral("VINDRA_BENCH_T0"), QString::number(launch, 'f', 0));
    process.setProcessEnvironment(withLaunch);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    const double wall = (nowNs() - launch) / 1e6;
    return {QString::fromUtf8(process.readAll()), wall};
}

double number(const QString &output, const QString &pattern)
{
    const auto match = QRegularExpression(pattern).match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

void measure(const char *title, const QString &probe, const QString &project,
             const QProcessEnvironment &environment, int runs)
{
    std::map<std::string, std::vector<double>> phases;
    for (int i = 0; i < runs + 1; ++i) {
        const auto [out, wall] = run(probe,
                                     {QStringLiteral("-v"), QStringLiteral("debug"),
                                      QStringLiteral("open-project"), project},
                                     environment);
        // The probe ends without closing the project, as a crash would: its lock stays.
        QFile::remove(project + QStringLiteral("/lock"));
        if (i == 0)
            continue;  // the first run fills the page cache
        phases["libraries loaded (main)"].push_back(number(out, "probe: main ([0-9.]+) ms"));
        phases["Qt application object"].push_back(
            number(out, "probe: application object ([0-9.]+) ms"));
        phases["Qt, theme, log (in start)"].push_back(
            number(out, "Qt, theme and log ready after ([0-9.]+) ms"));
        phases["settings + registrations (in start)"].push_back(
            number(out, "registrations done after ([0-9.]+) ms"));
        phases["project read"].push_back(number(out, "Project read in ([0-9.]+) ms"));
        phases["main window built"].push_back(number(out, "Main window built in ([0-9.]+) ms"));
        phases["first paint (since launch)"].push_back(
            number(out, "probe: first paint ([0-9.]+) ms"));
        phases["peak memory VmHWM (MB)"].push_back(number(out, "VmHWM: ([0-9]+) kB") / 1024.0);
        phases["resident at idle VmRSS (MB)"].push_back(number(out, "VmRSS: ([0-9]+) kB") / 1024.0);
        phases["process wall time"].push_back(wall);
    }
    std::printf("\n%s (median of %d runs)\n", title, runs);
    for (const char *name :
         {"libraries loaded (main)", "Qt application object", "Qt, theme, log (in start)",
          "settings + registrations (in start)", "project read", "main window built",
          "first paint (since launch)", "peak memory VmHWM (MB)", "resident at idle VmRSS (MB)",
          "process wall time"})
        std::printf("  %-38s %9.1f\n", name, median(phases[name]));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    const QString probe = bin + QStringLiteral("/startup_probe");
    const QString launcher = bin + QStringLiteral("/vindra");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;

    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("QUARVEX_SETTINGS_DIR"),
                       root.filePath(QStringLiteral("settings")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("TEAMCITY_VERSION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(root.filePath(QStringLiteral("home")));

    const QString small = root.filePath(QStringLiteral("sample30"));
    const QString large = root.filePath(QStringLiteral("records10000"));
    Quarvex::Testing::writeFixtureProject(small, {30, true});
    Quarvex::Testing::writeFixtureProject(large, {10000, false});

    std::vector<double> version;
    for (int i = 0; i < runs + 1; ++i) {
        const double wall = run(launcher, {QStringLiteral("--version")}, environment).second;
        if (i > 0)
            version.push_back(wall);
    }
    std::printf("vindra --version, process wall time (median of %d): %.1f ms\n", runs,
                median(version));
    std::fflush(stdout);
    measure("30 datasets with images", probe, small, environment, runs);
    measure("10,000 datasets (records only)", probe, large, environment, runs);
    return 0;
}
