// Loading a layer's geometric annotations file (landmarks, boxes and lines spread over 4 frames)
// of 10,000, 40,000 and 80,000 entries, as the dataset's load reads it: the XML file parsed and
// every entry checked against the layer's types. "per_entry" is the time of one entry, which
// stays flat when the load is linear in the count; BM_ParseAnnotationsFile only reads the file
// into a tree, the part of the load that the properties reader does.
//
// The second argument 1 ("cold") starts every load on memory it touches for the first time, as a
// dataset's load in a fresh process does: what the last load freed goes back to the system
// first. With 0 a load reuses what the one before freed; a file under 4 MiB is then read into
// warm memory and a larger one (mapped afresh) is not, so the small file looks cheaper per entry.
#include "io/GeometricAnnotationFiles.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QString>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace Quarvex;

namespace {

constexpr uint32_t kFrames = 4;

std::vector<ProjectLayers::GeometricAnnotationType> layerTypes()
{
    return {
        {-1, "Tip", Eigen::Vector4d(1.0, 0.5, 0.0, 1.0), GeometricAnnotationKind::Landmark},
        {-1, "Lesion", Eigen::Vector4d(0.0, 0.0, 1.0, 0.3), GeometricAnnotationKind::BoundingBox},
        {-1, "Length", Eigen::Vector4d(0.0, 1.0, 0.0, 1.0),
         GeometricAnnotationKind::LineMeasurement},
    };
}

/// A file of `count` entries: three landmarks for each box and each line, in random frames.
class AnnotationFile
{
public:
    explicit AnnotationFile(int count)
    {
        std::mt19937 random{uint32_t(count)};
        std::uniform_real_distribution<double> coordinate(-200.0, 200.0);
        const auto point = [&] {
            return Eigen::Vector3d(coordinate(random), coordinate(random), coordinate(random));
        };
        IO::GeometricAnnotationFrames frames(kFrames);
        for (int i = 0; i < count; ++i) {
            GeometricAnnotation annotation;
            switch (i % 5) {
            case 3:
                annotation.type = 1;
                annotation.geometry = Geometry::AlignedBox(point(), point());
                break;
            case 4:
                annotation.type = 2;
                annotation.geometry = Geometry::LineSegment(point(), point());
                break;
            default:
                annotation.geometry = point();
            }
            frames[random() % kFrames].push_back(std::move(annotation));
        }
        m_path = m_folder.file("annotations.xml");
        if (!IO::saveGeometricAnnotations(frames, QString::fromStdString(m_path)))
            std::fprintf(stderr, "could not write %s\n", m_path.c_str());
    }
    const std::string &path() const { return m_path; }

private:
    Testing::TemporaryDirectory m_folder{"geometric-files-bench"};
    std::string m_path;
};

const AnnotationFile &fileOf(int count)
{
    static std::map<int, std::unique_ptr<AnnotationFile>> files;
    auto &file = files[count];
    if (!file)
        file = std::make_unique<AnnotationFile>(count);
    return *file;
}

/// With the "cold" argument, returns what earlier loads freed to the system before this one.
void startCold(benchmark::State &state)
{
    if (state.range(1) == 0)
        return;
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void setCounters(benchmark::State &state, int count)
{
    state.counters["per_entry"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LoadAnnotationsFile(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString path = QString::fromStdString(fileOf(count).path());
    const auto types = layerTypes();
    for (auto _ : state) {
        startCold(state);
        auto frames = IO::loadGeometricAnnotations(path, kFrames, types);
        if (!frames) {
            state.SkipWithError(frames.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(frames->size());
    }
    setCounters(state, count);
}
BENCHMARK(BM_LoadAnnotationsFile)
    ->ArgsProduct({{10000, 40000, 80000}, {1, 0}})
    ->ArgNames({"entries", "cold"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParseAnnotationsFile(benchmark::State &state)
{
    const int count = int(state.range(0));
    const std::string path = fileOf(count).path();
    for (auto _ : state) {
        startCold(state);
        auto tree = PropertiesIO::loadFromXML(path);
        benchmark::DoNotOptimize(tree.has_value());
    }
    setCounters(state, count);
}
BENCHMARK(BM_ParseAnnotationsFile)
    ->ArgsProduct({{10000, 40000, 80000}, {1}})
    ->ArgNames({"entries", "cold"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
