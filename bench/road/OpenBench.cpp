// Opening a 512 × 512 × 400 int16 CT in the running application: the time from the double-click
// on its gallery tile until all four views (three slice views and the 3D view) have painted it,
// the longest stretch meanwhile in which the GUI thread did not run its event loop, and when the
// window first showed that the dataset is being opened. Each round starts the application anew
// (open_dataset_probe, the application with a probe that clicks and watches); a first round
// fills the page cache and is not counted.
//
// Run it under a display, e.g. Xvfb with Mesa's software OpenGL:
//   xvfb-run -a -s "-screen 0 1920x1200x24" build-bench/bin/open_dataset_bench [rounds]
// `open_dataset_bench --write-project <folder>` only writes the project, for profiling the probe:
//   open_dataset_probe open-project <folder>
#include "CtProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kWidth = Bench::kCtWidth, kHeight = Bench::kCtHeight, kSlices = Bench::kCtSlices;
/// The goals: the whole opening, and the longest time the window may not respond meanwhile.
constexpr double kGoalOpenMs = 1500.0;
constexpr double kGoalBlockMs = 100.0;
/// When the window must show that the dataset is being opened.
constexpr double kGoalProgressMs = 400.0;

/// A local pixelwise-segmentation project with two label layers and the CT as its one dataset,
/// stored as the import stores it.
bool writeProject(const QString &folder)
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(
        Bench::labelLayer("Liver", "liver", "Liver", Eigen::Vector4d(0.9, 0.2, 0.2, 1.0)));
    layers.push_back(
        Bench::labelLayer("Lesion", "lesion", "Lesion", Eigen::Vector4d(0.2, 0.8, 0.3, 1.0)));
    return Bench::writeCtProject(folder, QStringLiteral("Open bench"), std::move(layers));
}

double number(const QString &output, const QString &pattern)
{
    const auto match = QRegularExpression(pattern).match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

struct Round
{
    double openMs = -1.0;
    double viewsMs = -1.0;  ///< the first frame of the four views, before the 3D cast picture
    double blockMs = -1.0;
    double blockCpuMs = -1.0;
    double guiCpuMs = -1.0;
    double progressMs = -1.0;
    double peakMiB = -1.0;
    QString blocks;
};

Round runOnce(const QString &probe, const QString &project, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(probe, {QStringLiteral("open-project"), project});
    process.waitForFinished(300000);
    // The probe ends without closing the project, as a crash would: its lock stays.
    QFile::remove(project + QStringLiteral("/lock"));
    const QString out = QString::fromUtf8(process.readAll());
    Round round;
    round.openMs = number(out, QStringLiteral("probe: opened ([0-9.]+) ms"));
    round.viewsMs = number(out, QStringLiteral("probe: four views first painted ([0-9.]+) ms"));
    round.blockMs = number(out, QStringLiteral("probe: longest block ([0-9.]+) ms"));
    round.blockCpuMs
        = number(out, QStringLiteral("probe: longest block on the processor ([0-9.]+) ms"));
    round.guiCpuMs = number(out, QStringLiteral("probe: GUI thread on the processor ([0-9.]+) ms"));
    round.progressMs = number(out, QStringLiteral("probe: progress shown ([0-9.]+) ms"));
    round.peakMiB = number(out, QStringLiteral("VmHWM: ([0-9]+) kB")) / 1024.0;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("probe: block at")))
            round.blocks += QStringLiteral("    ") + line.mid(7) + QLatin1Char('\n');
    if (round.openMs < 0)
        std::fprintf(stderr, "the probe did not report an opening:\n%s\n", qPrintable(out));
    return round;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (const auto stop = Bench::startProbeBench(argc, argv, "open_dataset_bench", writeProject))
        return *stop;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString probe = QCoreApplication::applicationDirPath() + "/open_dataset_probe";

    QTemporaryDir root;
    QProcessEnvironment environment = Bench::probeEnvironment(root);
    const QString project = root.filePath(QStringLiteral("project"));
    if (!writeProject(project)) {
        std::fprintf(stderr, "could not write the project\n");
        return 1;
    }

    std::vector<Round> measured;
    for (int i = 0; i < rounds + 1; ++i) {
        Round round = runOnce(probe, project, environment);
        if (round.openMs < 0)
            return 1;
        if (i > 0)
            measured.push_back(std::move(round));  // the first run fills the page cache
    }

    std::printf("Opening a %dx%dx%d int16 CT from the gallery to all four views painted\n", kWidth,
                kHeight, kSlices);
    // The processor time of the GUI thread within its longest block and from the click to the
    // end: on a loaded machine the wall-clock figures also hold time it waited for a processor.
    // "views": the first frame of all four views, the 3D view's quick picture or none; "opened":
    // the frame with the 3D view's cast picture.
    std::printf("  %-6s %12s %12s %18s %16s %14s %16s %14s\n", "round", "opened (ms)", "views (ms)",
                "longest block (ms)", "progress (ms)", "peak (MiB)", "block cpu (ms)",
                "GUI cpu (ms)");
    std::vector<double> open, views, block, progress, peak, blockCpu, guiCpu;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const Round &r = measured[i];
        std::printf("  %-6zu %12.1f %12.1f %18.1f %16s %14.0f %16.1f %14.1f\n", i + 1, r.openMs,
                    r.viewsMs, r.blockMs,
                    r.progressMs >= 0 ? qPrintable(QString::number(r.progressMs, 'f', 1))
                    : r.viewsMs >= 0  ? "views first"
                                      : "not shown",
                    r.peakMiB, r.blockCpuMs, r.guiCpuMs);
        open.push_back(r.openMs);
        views.push_back(r.viewsMs);
        block.push_back(r.blockMs);
        // An opening over before its progress window was due shows the dataset itself: the
        // user's answer is then the first frame of the four views.
        progress.push_back(r.progressMs >= 0 ? r.progressMs : r.viewsMs);
        peak.push_back(r.peakMiB);
        blockCpu.push_back(r.blockCpuMs);
        guiCpu.push_back(r.guiCpuMs);
    }
    std::printf("  %-6s %12.1f %12.1f %18.1f %16.1f %14.0f %16.1f %14.1f\n", "median",
                Bench::median(open), Bench::median(views), Bench::median(block),
                Bench::median(progress), Bench::median(peak), Bench::median(blockCpu),
                Bench::median(guiCpu));
    std::printf("  goal   %12.0f %12s %18.0f %16.0f   (opened within the goal: %s; longest block "
                "within: %s; progress within: %s)\n",
                kGoalOpenMs, "", kGoalBlockMs, kGoalProgressMs,
                Bench::median(open) <= kGoalOpenMs ? "yes" : "no",
                *std::max_element(block.begin(), block.end()) <= kGoalBlockMs ? "yes" : "no",
                *std::max_element(progress.begin(), progress.end()) <= kGoalProgressMs
                        && *std::min_element(progress.begin(), progress.end()) >= 0
                    ? "yes"
                    : "no");
    std::printf("  blocks of %s ms or more in the median round:\n", "40");
    const auto mid = std::find(open.begin(), open.end(), Bench::median(open)) - open.begin();
    std::printf("%s", qPrintable(measured[std::size_t(mid)].blocks));
    return 0;
}
