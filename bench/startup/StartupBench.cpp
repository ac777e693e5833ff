// Start-up of the application, each figure from new processes of the real program:
// - `vindra --version` side by side with a trivial Qt Widgets program (trivial_qt) and with the
//   launcher over the platform's libraries alone (platform_floor) in the same run, all started
//   alike (posix_spawn, output to /dev/null, reaped by wait4), in triples whose order rotates,
//   so that a drift of the machine's load falls on every side equally; per round the medians of
//   the wall time, of the CPU time and of the page faults of each, the ratios of the wall medians
//   and the median of vindra's ratios to trivial_qt within the triples; and the shared objects
//   each of them loads (counted by the dynamic loader: LD_DEBUG=files, one "calling init" per
//   object), naming every heavy library `--version` still loads;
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

/// One run of a program started without the Qt machinery in between: the wall time from spawn
/// to reaping, the CPU time (user and system) and the page faults of the process.
struct Spawned
{
    double wallMs = 0.0;
    double cpuMs = 0.0;
    double faults = 0.0;
};

class Spawner
{
public:
    Spawner(const QString &program, const QStringList &arguments,
            const QProcessEnvironment &environment)
    {
        m_storage.push_back(program.toLocal8Bit());
        for (const QString &argument : arguments)
            m_storage.push_back(argument.toLocal8Bit());
        const int argumentCount = int(m_storage.size());
        for (const QString &entry : environment.toStringList())
            m_storage.push_back(entry.toLocal8Bit());
        for (int i = 0; i < int(m_storage.size()); ++i)
            (i < argumentCount ? m_argv : m_envp).push_back(m_storage[std::size_t(i)].data());
        m_argv.push_back(nullptr);
        m_envp.push_back(nullptr);
    }
    // The argument and environment arrays point into the storage.
    Spawner(const Spawner &) = delete;
    Spawner &operator=(const Spawner &) = delete;

    Spawned run() const
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        Spawned result;
        const double launch = nowNs();
        pid_t pid = 0;
        if (posix_spawn(&pid, m_argv[0], &actions, nullptr, m_argv.data(), m_envp.data()) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            std::fprintf(stderr, "cannot start %s\n", m_argv[0]);
            return result;
        }
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        result.wallMs = (nowNs() - launch) / 1e6;
        posix_spawn_file_actions_destroy(&actions);
        const auto ms = [](const timeval &time) {
            return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
        };
        result.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
        result.faults = double(usage.ru_minflt + usage.ru_majflt);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "%s ended abnormally (status %d)\n", m_argv[0], status);
        return result;
    }

private:
    std::vector<QByteArray> m_storage;
    std::vector<char *> m_argv;
    std::vector<char *> m_envp;
};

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

void compareVersion(const QString &launcher, const QString &floor, const QString &trivial,
                    const QProcessEnvironment &environment, int runs, int rounds)
{
    const QStringList vindraObjects
        = loadedObjects(launcher, {QStringLiteral("--version")}, environment);
    const QStringList floorObjects
        = loadedObjects(floor, {QStringLiteral("--version")}, environment);
    const QStringList trivialObjects
        = loadedObjects(trivial, {QStringLiteral("--version")}, environment);
    std::printf("objects loaded: vindra --version %lld, platform floor %lld, trivial Qt program "
                "%lld (goal: at most 50)\n",
                static_cast<long long>(vindraObjects.size()),
                static_cast<long long>(floorObjects.size()),
                static_cast<long long>(trivialObjects.size()));
    QStringList heavy;
    for (const QString &object : vindraObjects)
        for (const char *name : kHeavyLibraries)
            if (object.section(QLatin1Char('/'), -1).startsWith(QLatin1String(name)))
                heavy << object;
    std::printf("heavy libraries loaded by vindra --version: %s\n",
                heavy.isEmpty() ? "none" : heavy.join(QStringLiteral(", ")).toUtf8().constData());

    // A start of any of the programs takes some tens of milliseconds, and the trivial program's
    // own time swings with the machine's load as much as vindra's: many triples per round, each
    // started back to back, the order rotating from triple to triple.
    const int triples = std::max(runs * 6, 30);
    std::printf("\nvindra --version against the trivial Qt program, with the platform's libraries "
                "alone between them (platform_floor: the launcher with the platform's libraries "
                "in libTessmark's place; %d triples per round, the order rotating; goal: vindra "
                "at most 1.3x the trivial program's wall time)\n",
                triples);
    std::printf("  %-6s %8s %8s %8s %7s %7s %7s | %7s %7s %7s | %6s %6s %6s\n", "round", "vindra",
                "floor", "trivial", "v/t", "v/t", "f/t", "CPU v.", "CPU f.", "CPU t.", "faults",
                "faults", "faults");
    std::printf("  %-6s %8s %8s %8s %7s %7s %7s | %7s %7s %7s | %6s %6s %6s\n", "", "wall ms",
                "wall ms", "wall ms", "medians", "triples", "medians", "ms", "ms", "ms", "v.", "f.",
                "t.");
    const Spawner vindraRun(launcher, {QStringLiteral("--version")}, environment);
    const Spawner floorRun(floor, {QStringLiteral("--version")}, environment);
    const Spawner trivialRun(trivial, {QStringLiteral("--version")}, environment);
    const Spawner *const programs[3] = {&vindraRun, &floorRun, &trivialRun};
    // The first runs fill the page cache.
    for (const Spawner *program : programs)
        program->run();
    std::vector<double> wallRatios, tripleRatios, floorRatios, vindraWalls, floorWalls,
        trivialWalls;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> wall[3], cpu[3], faults[3], ratios;
        for (int i = 0; i < triples; ++i) {
            Spawned results[3];
            for (int k = 0; k < 3; ++k) {
                const int which = (i + k) % 3;
                results[which] = programs[which]->run();
            }
            for (int which = 0; which < 3; ++which) {
                wall[which].push_back(results[which].wallMs);
                cpu[which].push_back(results[which].cpuMs);
                faults[which].push_back(results[which].faults);
            }
            ratios.push_back(results[0].wallMs / results[2].wallMs);
        }
        vindraWalls.push_back(median(wall[0]));
        floorWalls.push_back(median(wall[1]));
        trivialWalls.push_back(median(wall[2]));
        wallRatios.push_back(vindraWalls.back() / trivialWalls.back());
        tripleRatios.push_back(median(ratios));
        floorRatios.push_back(floorWalls.back() / trivialWalls.back());
        std::printf("  %-6d %8.1f %8.1f %8.1f %6.2fx %6.2fx %6.2fx | %7.1f %7.1f %7.1f | %6.0f "
                    "%6.0f %6.0f\n",
                    round, vindraWalls.back(), floorWalls.back(), trivialWalls.back(),
                    wallRatios.back(), tripleRatios.back(), floorRatios.back(), median(cpu[0]),
                    median(cpu[1]), median(cpu[2]), median(faults[0]), median(faults[1]),
                    median(faults[2]));
        std::fflush(stdout);
    }
    std::printf("  %-6s %8.1f %8.1f %8.1f %6.2fx %6.2fx %6.2fx\n", "median", median(vindraWalls),
                median(floorWalls), median(trivialWalls), median(wallRatios), median(tripleRatios),
                median(floorRatios));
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
    const QString floor = bin + QStringLiteral("/platform_floor");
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

    compareVersion(launcher, floor, trivial, environment, runs, rounds);
    // STARTUP_BENCH_VERSION_ONLY=1 stops after the comparison of `--version`.
    if (qEnvironmentVariableIntValue("STARTUP_BENCH_VERSION_ONLY") == 1)
        return 0;
    measure("30 datasets with images", probe, small, environment, runs, rounds);
    measure("1,000 datasets (records only)", probe, large, environment, runs, rounds);
    return 0;
}
