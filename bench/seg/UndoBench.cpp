#include "LabelMapFixture.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace Quarvex;
namespace fs = std::filesystem;

constexpr uint64_t kDefaultBudget = 256ull << 20;
constexpr int kLevels = 200;

// A scratch folder for the level files, removed at the end.
struct Folder
{
    std::string path
        = (fs::temp_directory_path() / ("qvx-undo-bench-" + std::to_string(::getpid()))).string();
    ~Folder()
    {
        Seg::internal::UndoSerializer::waitForBackgroundDeletes();
        std::error_code error;
        fs::remove_all(path, error);
    }
};

uint64_t folderBytes(const std::string &path)
{
    uint64_t bytes = 0;
    for (const auto &entry : fs::directory_iterator(path))
        bytes += entry.file_size();
    return bytes;
}

// A brush stroke: a sphere of diameter 21 voxels at a random place, written through the
// box-naming accessor as a brush does (or the plain one, which makes the recorder look at the
// whole map).
void paintSphere(SharedImageSet &set, std::mt19937 &random, uint8_t value, bool named)
{
    SharedImage &image = *set.get(0);
    const ImageDescriptor d = image.descriptor();
    const int r = 10;
    const Eigen::Vector3i c(int(random() % uint32_t(d.width - 2 * r)) + r,
                            int(random() % uint32_t(d.height - 2 * r)) + r,
                            int(random() % uint32_t(d.slices - 2 * r)) + r);
    const Eigen::Vector3i lower = c.array() - r, upper = c.array() + r;
    MemImage &mem = named ? *image.mem(lower, upper) : *image.mem();
    auto *p = static_cast<uint8_t *>(mem.rawPointer());
    for (int z = lower.z(); z <= upper.z(); ++z) {
        for (int y = lower.y(); y <= upper.y(); ++y) {
            for (int x = lower.x(); x <= upper.x(); ++x) {
                const Eigen::Vector3i q(x, y, z);
                if ((q - c).squaredNorm() <= r * r)
                    p[mem.index(x, y, z)] = value;
            }
        }
    }
}

// The first level of a 512×512×400 map with six labelled blobs: every brick compressed.
void BM_UndoRecordLoad(benchmark::State &state)
{
    auto map = BenchFixtures::makeBlobLabelMap();
    Folder folder;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Seg::UndoRecorder recorder(*map, kDefaultBudget);
        recorder.setupSerializer(folder.path);
        state.ResumeTiming();
        recorder.recordUndoLevel("Load", 1);
        bytes = recorder.currentSize();
    }
    state.counters["memory_KB"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_UndoRecordLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// kLevels strokes, each recorded with its level file written, then undone and redone: the time
// of one record and of one undo, and what a level costs in memory and on disk. The history
// stays within the default budget, so no level is merged.
void BM_UndoSphereStroke(benchmark::State &state)
{
    const bool named = state.range(0) != 0;
    const bool undo = state.range(1) != 0;
    auto map = BenchFixtures::makeBlobLabelMap();
    Folder folder;
    Seg::UndoRecorder recorder(*map, kDefaultBudget);
    recorder.setupSerializer(folder.path);
    recorder.recordUndoLevel("Load", 1);
    const uint64_t loadMemory = recorder.currentSize();
    const uint64_t loadDisk = folderBytes(folder.path);
    std::mt19937 random(17);
    int64_t ts = 2;
    for (auto _ : state) {
        state.PauseTiming();
        paintSphere(*map, random, uint8_t(1 + ts % 6), named);
        if (!undo)
            state.ResumeTiming();
        recorder.recordUndoLevel("Brush", ts++);
        if (undo) {
            state.ResumeTiming();
            recorder.restoreUndoLevel(recorder.levels().size() - 2);
            state.PauseTiming();
            recorder.restoreUndoLevel(recorder.levels().size() - 1);  // redo, untimed
            state.ResumeTiming();
        }
    }
    const double levels = double(recorder.levels().size() - 1);
    state.counters["levels"] = double(recorder.levels().size());
    state.counters["level_KB_memory"]
        = double(recorder.currentSize() - loadMemory) / levels / 1024.0;
    state.counters["level_KB_disk"] = double(folderBytes(folder.path) - loadDisk) / levels / 1024.0;
    state.counters["history_MB"] = double(recorder.currentSize()) / 1048576.0;
    if (recorder.levels().size() != size_t(kLevels) + 1 || recorder.levels()[0].name != "Load")
        state.SkipWithError("a level was merged within the default budget");
}
BENCHMARK(BM_UndoSphereStroke)
    ->ArgNames({"named_box", "undo"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kLevels)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->DisplayAggregatesOnly(true);

// The same-run reference: what a history of whole copies pays per level (one copy of the map).
void BM_WholeMapCopyReference(benchmark::State &state)
{
    auto map = BenchFixtures::makeBlobLabelMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(map->get(0)->clone());
    state.counters["level_KB_memory"] = double(map->get(0)->mem()->byteSize()) / 1024.0;
}
BENCHMARK(BM_WholeMapCopyReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
