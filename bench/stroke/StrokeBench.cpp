// Painting a 512 × 512 × 400 int16 CT in the running application: brush strokes and seed strokes
// of the interactive segmentation over the axial view of the four-view layout (the 3D view
// showing the label map), drawn with the mouse through the X server. For each stroke: how long
// after the release the slice views show it, the longest stretch meanwhile in which the GUI
// thread did not run its event loop, when a key pressed right after the release was handled,
// when the 3D view showed the label map again (and the segmentation's preview), and the
// processor time the stroke cost in all threads, split by kind (GUI thread, 3D view, segmentation,
// statistics, undo, other). Each round starts the application anew (page_stroke_probe); a first
// round fills the page cache and is not counted.
//
// Run it under a display, e.g. Xvfb with Mesa's software OpenGL, on two cores:
//   xvfb-run -a -s "-screen 0 1920x1200x24" taskset -c 6,7 build-bench/bin/page_stroke_bench
//       [rounds] [--tool brush|seed] [--libs <folder of another build's libraries>]
// `--libs` runs the same probe on another build's application libraries (a side-by-side with an
// earlier build); `--write-project <folder>` only writes the project, for profiling the probe:
//   STROKE_PROBE_TOOL=Brush page_stroke_probe open-project <folder>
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
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kWidth = Bench::kCtWidth, kHeight = Bench::kCtHeight, kSlices = Bench::kCtSlices;
/// The goals: the longest block from the release until the slice views show the stroke, and
/// the time until a key pressed right after the release is handled.
constexpr double kGoalBlockMs = 50.0;
constexpr double kGoalKeyMs = 100.0;
constexpr int kStrokesPerRound = 3;

/// A local pixelwise-segmentation project with one label layer ("Liver") and the CT as its one
/// dataset, stored as the import stores it.
bool writeProject(const QString &folder)
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(
        Bench::labelLayer("Organs", "organs", "Liver", Eigen::Vector4d(0.9, 0.2, 0.2, 1.0)));
    return Bench::writeCtProject(folder, QStringLiteral("Stroke bench"), std::move(layers));
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
}

/// The figures of one stroke, by name, parsed from the probe's lines.
using Figures = std::map<std::string, double>;

std::vector<Figures> parse(const QString &output, QString &blocks)
{
    std::map<int, Figures> strokes;
    const auto grab = [&](const QString &pattern, const std::vector<std::string> &names) {
        auto it = QRegularExpression(pattern).globalMatch(output);
        while (it.hasNext()) {
            const auto match = it.next();
            Figures &f = strokes[match.captured(1).toInt()];
            for (std::size_t i = 0; i < names.size(); ++i)
                f[names[i]] = match.captured(int(i) + 2).toDouble();
        }
    };
    const QString n = QStringLiteral("([-0-9.]+)");
    grab("probe: stroke (\\d+) shown " + n, {"shown"});
    grab("probe: stroke (\\d+) longest block to shown " + n + " ms \\(" + n, {"block", "blockCpu"});
    grab("probe: stroke (\\d+) key handled " + n, {"key"});
    grab("probe: stroke (\\d+) 3d shown " + n, {"3d"});
    grab("probe: stroke (\\d+) segmentation done " + n + " ms, preview " + n, {"seg", "preview"});
    grab("probe: stroke (\\d+) longest block to settled " + n, {"settledBlock"});
    grab("probe: stroke (\\d+) casts " + n, {"casts"});
    grab("probe: stroke (\\d+) cpu total " + n + " ms: gui " + n + " 3d " + n + " seg " + n
             + " stats " + n + " undo " + n + " other " + n,
         {"cpu", "cpuGui", "cpu3d", "cpuSeg", "cpuStats", "cpuUndo", "cpuOther"});
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(" block at ")))
            blocks += QStringLiteral("    ") + line.mid(7) + QLatin1Char('\n');
    std::vector<Figures> result;
    for (auto &[index, figures] : strokes)
        result.push_back(figures);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (const auto stop = Bench::startProbeBench(argc, argv, "page_stroke_bench", writeProject))
        return *stop;
    int rounds = 3;
    QString libs;
    std::vector<std::pair<QString, QString>> tools
        = {{QStringLiteral("Brush"), QStringLiteral("brush stroke")},
           {QStringLiteral("Interactive Segmentation"), QStringLiteral("seed stroke")}};
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--libs" && i + 1 < argc)
            libs = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--tool" && i + 1 < argc)
            tools.erase(tools.begin() + (QByteArray(argv[++i]) == "seed" ? 0 : 1));
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    const QString probe = QCoreApplication::applicationDirPath() + "/page_stroke_probe";

    QTemporaryDir root;
    QProcessEnvironment environment = Bench::probeEnvironment(root);
    environment.insert(QStringLiteral("STROKE_PROBE_STROKES"), QString::number(kStrokesPerRound));
    if (!libs.isEmpty())
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libs);
    const QString project = root.filePath(QStringLiteral("project"));
    if (!writeProject(project)) {
        std::fprintf(stderr, "could not write the project\n");
        return 1;
    }

    for (const auto &[tool, what] : tools) {
        environment.insert(QStringLiteral("STROKE_PROBE_TOOL"), tool);
        std::vector<Figures> strokes;
        std::vector<QString> roundBlocks;
        for (int round = 0; round < rounds + 1; ++round) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(probe, {QStringLiteral("open-project"), project});
            process.waitForFinished(600000);
            // The probe ends without closing the project, as a crash would: its lock stays, and
            // so does the undo history it would offer to restore.
            QFile::remove(project + QStringLiteral("/lock"));
            QDir(root.filePath(QStringLiteral("data"))).removeRecursively();
            const QString out = QString::fromUtf8(process.readAll());
            QString blocks;
            const std::vector<Figures> figures = parse(out, blocks);
            if (figures.size() != std::size_t(kStrokesPerRound) || process.exitCode() != 0) {
                std::fprintf(stderr, "the probe did not report its strokes:\n%s\n",
                             qPrintable(out));
                return 1;
            }
            if (round == 0)
                continue;  // the first run fills the page cache
            strokes.insert(strokes.end(), figures.begin(), figures.end());
            roundBlocks.push_back(blocks);
        }
        const auto column = [&](const char *name) {
            std::vector<double> values;
            for (const Figures &f : strokes)
                if (f.count(name))
                    values.push_back(f.at(name));
            return values;
        };
        std::printf(
            "A %s (\"%s\") on the %dx%dx%d int16 CT, four views, %d rounds of %d "
            "strokes%s\n",
            qPrintable(what), qPrintable(tool), kWidth, kHeight, kSlices, rounds, kStrokesPerRound,
            libs.isEmpty() ? "" : qPrintable(QStringLiteral(" (libraries of ") + libs + ")"));
        std::printf("  %-44s %10s %10s\n", "", "median", "max");
        const auto row = [&](const char *label, const char *name) {
            const std::vector<double> values = column(name);
            if (values.empty())
                return;
            std::printf("  %-44s %10.1f %10.1f\n", label, Bench::median(values), maximum(values));
        };
        row("release to slice views showing it (ms)", "shown");
        row("longest GUI block meanwhile (ms)", "block");
        row("  its GUI-thread processor time (ms)", "blockCpu");
        row("key pressed after the release handled (ms)", "key");
        row("3D view showing the label map again (ms)", "3d");
        row("segmentation done (ms)", "seg");
        row("segmentation preview shown (ms)", "preview");
        row("longest GUI block until all settled (ms)", "settledBlock");
        row("3D pictures cast per stroke", "casts");
        row("processor time, all threads (ms)", "cpu");
        row("  GUI thread (ms)", "cpuGui");
        row("  3D view (ms)", "cpu3d");
        row("  segmentation (ms)", "cpuSeg");
        row("  statistics (ms)", "cpuStats");
        row("  undo (ms)", "cpuUndo");
        row("  other threads (ms)", "cpuOther");
        const double block = maximum(column("block")), key = maximum(column("key"));
        std::printf("  goal: longest block to shown <= %.0f ms: %s; key <= %.0f ms: %s\n",
                    kGoalBlockMs, block <= kGoalBlockMs ? "met" : "missed", kGoalKeyMs,
                    key <= kGoalKeyMs ? "met" : "missed");
        std::printf("  blocks of 20 ms or more (ms after the release), by round:\n");
        for (std::size_t i = 0; i < roundBlocks.size(); ++i)
            std::printf("  round %zu\n%s", i + 1, qPrintable(roundBlocks[i]));
        std::fflush(stdout);
    }
    return 0;
}
