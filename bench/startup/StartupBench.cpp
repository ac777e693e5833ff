// Start-up of the application, each figure from new processes of the real program:
// - `vindra --version` side by side with a trivial Qt Widgets program (trivial_qt) in the same
//   run, alternating, with the ratio per round, and the shared objects each of them loads
//   (counted by the dynamic loader: LD_DEBUG=files, one "calling init" per object), naming every
//   heavy library `--version` still loads;
// - the first painted main window of `open-project` on the 30-dataset sample project (with
//   images) and on a 1,000-dataset project (records only), with the phases of start-up.
// Three rounds by default, the medians per round and over all rounds. Run it under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build-bench/bin/startup_bench [RUNS [ROUNDS]]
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

/// The libraries `--version` must not load: they are opened when the step that needs them runs.
const char *const kHeavyLibraries[] = {
    "libopencv",   "libprotobuf",   "libblas",      "liblapack",        "libtbb",     "libgfortran",
    "libyaml-cpp", "libkrb5",       "libgssapi",    "libsodium",        "libtiff",    "libjpeg",
    "libwebp",     "libQt5Network", "libQuarvexML", "libQuarvexPython", "libdeflate", "libpython",
    "libcurl",     "libITK",        "libhdf5",      "libdcm",           "libgomp"};

/// The objects the dynamic loader initialises for one run of the program, by file name.
QStringList loadedObjects(const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment)
{
    QProcessEnvironment traced = environment;
    traced.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    QStringList objects;
    const QString output = run(program, arguments, traced).first;
    const QRegularExpression init(QStringLiteral("calling init: (\\S+)"));
    for (auto it = init.globalMatch(output); it.hasNext();)
        objects << it.next().captured(1);
    return objects;
}

void compareVersion(const QString &launcher, const QString &trivial,
                    const QProcessEnvironment &environment, int runs, int rounds)
{
    const QStringList vindraObjects
        = loadedObjects(launcher, {QStringLiteral("--version")}, environment);
    const QStringList trivialObjects
        = loadedObjects(trivial, {QStringLiteral("--version")}, environment);
    std::printf(
        "objects loaded: vindra --version %lld, trivial Qt program %lld (goal: at most 50)\n",
        static_cast<long long>(vindraObjects.size()),
        static_cast<long long>(trivialObjects.size()));
    QStringList heavy;
    for (const QString &object : vindraObjects)
        for (const char *name : kHeavyLibraries)
            if (object.section(QLatin1Char('/'), -1).startsWith(QLatin1String(name)))
                heavy << object;
    std::printf("heavy libraries loaded by vindra --version: %s\n",
                heavy.isEmpty() ? "none" : heavy.join(QStringLiteral(", ")).toUtf8().constData());

    std::printf("\nvindra --version against the trivial Qt program, process wall time in ms "
                "(median of %d runs per round; goal: at most 1.3x)\n",
                runs);
    std::printf("  %-6s %10s %10s %7s\n", "round", "vindra", "trivial", "ratio");
    std::vector<double> vindraMedians, trivialMedians, ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> vindra, plain;
        for (int i = 0; i < runs + 1; ++i) {
            // Alternating, so that both meet the same load on the machine.
            const double v = run(launcher, {QStringLiteral("--version")}, environment).second;
            const double t = run(trivial, {QStringLiteral("--version")}, environment).second;
            if (i == 0)
                continue;  // the first runs fill the page cache
            vindra.push_back(v);
            plain.push_back(t);
        }
        vindraMedians.push_back(median(vindra));
        trivialMedians.push_back(median(plain));
        ratios.push_back(vindraMedians.back() / trivialMedians.back());
        std::printf("  %-6d %10.1f %10.1f %6.2fx\n", round, vindraMedians.back(),
                    trivialMedians.back(), ratios.back());
    }
    std::printf("  %-6s %10.1f %10.1f %6.2fx\n", "median", median(vindraMedians),
                median(trivialMedians), median(ratios));
    std::fflush(stdout);
}

void measure(const char *title, const QString &probe, const QString &project,
             const QProcessEnvironment &environment, int runs, int rounds)
{
    std::map<std::string, std::vector<double>> phases;
    std::vector<double> roundPaints, roundCpu;
    std::printf("\n%s: first painted main window since launch, ms (median of %d runs per "
                "round; goal: at most 800 ms)\n",
                title, runs);
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> paints, cpu;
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
            phases["CPU until first paint, process"].push_back(
                number(out, "CPU until the first paint ([0-9.]+) ms"));
            phases["CPU until first paint, GUI thread"].push_back(
                number(out, "CPU until the first paint [0-9.]+ ms, GUI thread ([0-9.]+) ms"));
            phases["peak memory VmHWM (MB)"].push_back(number(out, "VmHWM: ([0-9]+) kB") / 1024.0);
            phases["resident at idle VmRSS (MB)"].push_back(number(out, "VmRSS: ([0-9]+) kB")
                                                            / 1024.0);
            phases["process wall time"].push_back(wall);
            paints.push_back(number(out, "probe: first paint ([0-9.]+) ms"));
            cpu.push_back(number(out, "CPU until the first paint ([0-9.]+) ms"));
        }
        roundPaints.push_back(median(paints));
        roundCpu.push_back(median(cpu));
        std::printf("  round %d: %9.1f   (CPU until then %.1f ms)\n", round, roundPaints.back(),
                    roundCpu.back());
        std::fflush(stdout);
    }
    std::printf("  median:  %9.1f   (CPU until then %.1f ms)\n", median(roundPaints),
                median(roundCpu));
    std::printf("phases of %s (median of all %d runs)\n", title, runs * rounds);
    for (const char *name :
         {"libraries loaded (main)", "Qt application object", "Qt, theme, log (in start)",
          "settings + registrations (in start)", "project read", "main window built",
          "first paint (since launch)", "CPU until first paint, process",
          "CPU until first paint, GUI thread", "peak memory VmHWM (MB)",
          "resident at idle VmRSS (MB)", "process wall time"})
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
    const QString trivial = bin + QStringLiteral("/trivial_qt");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    QTemporaryDir root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("QUARVEX_SETTINGS_DIR"),
                       root.filePath(QStringLiteral("settings")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("TEAMCITY_VERSION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QDir().mkpath(root.filePath(QStringLiteral("home")));

    // $STARTUP_BENCH_PROJECTS keeps the two projects in that folder, to profile a start by hand:
    //   perf record build-bench/bin/startup_probe -v debug open-project FOLDER/sample30
    const QString kept = qEnvironmentVariable("STARTUP_BENCH_PROJECTS");
    const QDir projects(kept.isEmpty() ? root.path() : kept);
    const QString small = projects.filePath(QStringLiteral("sample30"));
    const QString large = projects.filePath(QStringLiteral("records1000"));
    Quarvex::Testing::writeFixtureProject(small, {30, true});
    Quarvex::Testing::writeFixtureProject(large, {1000, false});

    compareVersion(launcher, trivial, environment, runs, rounds);
    measure("30 datasets with images", probe, small, environment, runs, rounds);
    measure("1,000 datasets (records only)", probe, large, environment, runs, rounds);
    return 0;
}
