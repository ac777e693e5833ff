// Opening (read the file, build the Project) and saving a project of 1,000, 10,000 and 100,000
// datasets, side by side with pugixml: reading project.xml into the project block against a bare
// pugixml load_file of the same file (and against pugixml parsing it into plain string records),
// saving against pugixml building and saving the same tree.
//
// OpenProject prints the split of its time: read_ms (the file into the tree) and build_ms (the
// project from the tree, and dropping it).
//
// The goals are ratios within one run: run with --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true (pinned with taskset for one core), so that each
// round of ours has its peer's round beside it on the same machine load. Each benchmark first
// runs one round on its fixture that is not counted: the first round faults in the memory that
// the allocator then keeps for the next ones, which at 100,000 datasets (a 240 MB file) costs
// seconds where fresh pages are slow to come by (a virtual machine), and it fell on either side
// at random. Exact instruction counts
// of one round, which the load does not move:
//   QVX_BENCH_ONCE=ReadProjectFile:1000 valgrind --tool=callgrind
//       --toggle-collect='*measuredRound*' project_open_save_bench

#include "PropertiesToPugixml.h"
#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QColor>
#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Quarvex;

std::unique_ptr<Project> buildProject(const QString &folder, int datasets);

/// The project, written once to a temporary folder.
struct Fixture
{
    explicit Fixture(int datasets)
    {
        project = buildProject(folder, datasets);
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        ProjectHelpers::writeProjectDB(folder, std::move(db));
        root = ProjectHelpers::readRootProperties(folder);
    }

    Testing::TemporaryDirectory dir{"qvx-project-bench"};
    QString folder = QString::fromStdString(dir.file("project"));
    std::unique_ptr<Project> project;
    Properties root;
};

std::unique_ptr<Project> buildProject(const QString &folder, int datasets)
{
    const Eigen::Vector4d red(1, 0, 0, 1);
    auto project
        = Testing::SampleProjectBuilder(folder)
              .name("Bench")
              .projectType(ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations)
              .labelLayer("liver", "liver", "Organ", red)
              .labelLayer("lesion", "lesion", "Organ", red)
              .annotationLayer("Marks", "marks",
                               std::vector<ProjectLayers::GeometricAnnotationType>{{}})
              .build();
    project->tagSystem().appendNewBoolTag("Reviewed", QColor(Qt::red));
    project->tagSystem().appendNewEnumTag("Quality", QColor(Qt::blue), {"good", "poor"});
    for (int i = 0; i < datasets; ++i) {
        ImageMetadata metadata;
        metadata.width = 512;
        metadata.height = 512;
        metadata.slices = i % 3 == 0 ? 120 : 1;
        metadata.images = 1;
        metadata.channels = 1;
        metadata.patientName = "Patient " + std::to_string(i / 10);
        metadata.grouping = {"p|||Patient", "s|||Study", "r|||Series"};
        DataSource source;
        source.path = "/archive/images/" + std::to_string(i) + ".nii.gz";
        source.loader = "IO.NiftiIo";
        project->addDummyDescriptor(DataDescriptor::create(*project, QString("Dataset %1").arg(i),
                                                           metadata, std::move(source)));
    }
    return project;
}

/// One fixture per dataset count (state.range(0)), built on first use.
Fixture &fixture(const benchmark::State &state)
{
    static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
    auto &f = fixtures[state.range(0)];
    if (!f)
        f = std::make_unique<Fixture>(int(state.range(0)));
    return *f;
}

// One round of each benchmark, on the fixture.

/// Where the time of the rounds of OpenProject went since the last reset: reading the file into
/// the tree, and building the project from it (and dropping it, as the peer drops its document).
struct OpenSplit
{
    std::chrono::steady_clock::duration read{};
    std::chrono::steady_clock::duration build{};
};
OpenSplit openSplit;

void openProject(Fixture &f)
{
    // The application's own path: the parsed file is consumed while the records are built.
    const auto start = std::chrono::steady_clock::now();
    Properties root = ProjectHelpers::readRootProperties(f.folder);
    const auto read = std::chrono::steady_clock::now();
    {
        auto opened = ProjectHelpers::openLocalProject(f.folder, std::move(root), false);
        benchmark::DoNotOptimize(opened);
    }
    const auto built = std::chrono::steady_clock::now();
    openSplit.read += read - start;
    openSplit.build += built - read;
}

/// The file part of opening: reading project.xml into the project block.
void readProjectFile(Fixture &f)
{
    auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(f.folder));
    benchmark::DoNotOptimize(db);
}

/// The peer of readProjectFile: pugixml's own load_file, nothing done with the document.
void loadFileWithPugixml(Fixture &f)
{
    const std::string path = (f.folder + "/project.xml").toStdString();
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8));
}

void parseWithPugixml(Fixture &f)
{
    const std::string path = (f.folder + "/project.xml").toStdString();
    pugi::xml_document doc;
    doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8);
    std::vector<BenchFixtures::PugiRecord> records;
    BenchFixtures::collectPugiRecords(doc.document_element(), records);
    benchmark::DoNotOptimize(records);
}

void saveProject(Fixture &f)
{
    const QString target = QString::fromStdString(f.dir.file("save"));
    ProjectHelpers::ProjectDB db;
    f.project->configuration(&db.project);
    benchmark::DoNotOptimize(ProjectHelpers::writeProjectDB(target, std::move(db)));
}

void saveWithPugixml(Fixture &f)
{
    const std::string path = f.dir.file("pugi.xml");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("properties");
    root.append_attribute("name").set_value("root");
    root.append_attribute("format").set_value("1");
    BenchFixtures::buildPugi(f.root, root);
    benchmark::DoNotOptimize(
        doc.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8));
}

const std::map<std::string, void (*)(Fixture &)> kRounds = {
    {"OpenProject", openProject},
    {"ReadProjectFile", readProjectFile},
    {"LoadFileWithPugixml", loadFileWithPugixml},
    {"ParseWithPugixml", parseWithPugixml},
    {"SaveProject", saveProject},
    {"SaveWithPugixml", saveWithPugixml},
};

template <void (*Round)(Fixture &)> void Run(benchmark::State &state)
{
    Fixture &f = fixture(state);
    // One round that is not counted, the first time this benchmark runs on this fixture.
    static std::set<int64_t> warmed;
    if (warmed.insert(state.range(0)).second)
        Round(f);
    openSplit = {};
    for (auto _ : state)
        Round(f);
}

void OpenProject(benchmark::State &state)
{
    Run<openProject>(state);
    // The split of each round, printed beside its time.
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    state.counters["read_ms"]
        = benchmark::Counter(ms(openSplit.read), benchmark::Counter::kAvgIterations);
    state.counters["build_ms"]
        = benchmark::Counter(ms(openSplit.build), benchmark::Counter::kAvgIterations);
}
void ReadProjectFile(benchmark::State &state)
{
    Run<readProjectFile>(state);
}
void LoadFileWithPugixml(benchmark::State &state)
{
    Run<loadFileWithPugixml>(state);
}
void ParseWithPugixml(benchmark::State &state)
{
    Run<parseWithPugixml>(state);
}
void SaveProject(benchmark::State &state)
{
    Run<saveProject>(state);
}
void SaveWithPugixml(benchmark::State &state)
{
    Run<saveWithPugixml>(state);
}

/// The round counted: callgrind collects only inside it (--toggle-collect=*measuredRound*).
__attribute__((noinline)) void measuredRound(void (*round)(Fixture &), Fixture &f)
{
    round(f);
    // No tail call: the round must run inside this frame, or callgrind collects from the call
    // before it as well.
    asm volatile("" ::: "memory");
}

/// `QVX_BENCH_ONCE=<benchmark>:<datasets>`: builds the fixture, runs one round to warm up and one
/// inside measuredRound(), for exact instruction counts with callgrind. 0 when it ran, 1 for
/// an unknown benchmark, -1 when not asked.
int runOnce()
{
    const char *once = std::getenv("QVX_BENCH_ONCE");
    if (!once)
        return -1;
    const std::string spec(once);
    const size_t colon = spec.find(':');
    auto round = kRounds.find(spec.substr(0, colon));
    if (colon == std::string::npos || round == kRounds.end())
        return 1;
    Fixture f(std::stoi(spec.substr(colon + 1)));
    round->second(f);
    measuredRound(round->second, f);
    return 0;
}

// Argument: datasets in the project; the cost must grow linearly with it.
BENCHMARK(OpenProject)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadProjectFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadFileWithPugixml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseWithPugixml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveProject)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveWithPugixml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
#if defined(__GLIBC__)
    // Freed memory stays with the allocator for the next round on both sides. At 100,000
    // datasets a pugixml document takes about 1 GB (our tree a third of that): at the trim
    // threshold the README sets (1 GiB), the allocator gave the top of the heap back after some
    // rounds and not others, and the next round faulted it in again.
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
    QCoreApplication app(argc, argv);
    if (const int once = runOnce(); once >= 0)
        return once;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
