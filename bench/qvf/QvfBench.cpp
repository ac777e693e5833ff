/*
 * Times saving and loading one synthetic label map in the native format, first through a memory
 * buffer and then through a file on disk. All four benchmarks share a map that is built once,
 * before any timed loop. The load benchmarks write their own input first, so neither depends on a
 * save benchmark having run.
 */
#include "LabelMapFixture.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace Quarvex;

const SharedImageSet &labelMap()
{
    static const auto set = BenchFixtures::makeBlobLabelMap();
    return *set;
}

std::string benchPath()
{
    // The process ID keeps two simultaneous runs from overwriting each other's file.
    static const std::string path
        = Filesystem::tempDirectory().string() + "/qvf-bench-" + std::to_string(getpid()) + ".qvf";
    return path;
}

void report(benchmark::State &state, size_t bytes)
{
    state.counters["file_MB"] = double(bytes) / 1e6;
    // Throughput counts uncompressed voxels, 512 x 512 x 400 = 104,857,600 bytes per iteration, so
    // it stays comparable however small the encoded file gets.
    state.SetBytesProcessed(int64_t(state.iterations())
                            * int64_t(labelMap().get()->mem()->byteSize()));
}

void BM_QvfSaveBuffer(benchmark::State &state)
{
    const SharedImageSet &set = labelMap();
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        QuarvexFile file(buffer);
        // Only this benchmark sets compression options; the other saves keep the defaults.
        file.setCompressionOptions(65, 1, 0, 0);
        if (!file.save({const_cast<SharedImageSet *>(&set)}))
            state.SkipWithError("save failed");
    }
    report(state, buffer.size());
}

void BM_QvfLoadBuffer(benchmark::State &state)
{
    std::vector<uint8_t> buffer;
    QuarvexFile writer(buffer);
    writer.save({const_cast<SharedImageSet *>(&labelMap())});
    for (auto _ : state) {
        QuarvexFile file(buffer);
        auto loaded = file.load();
        if (!loaded)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    report(state, buffer.size());
}

void BM_QvfSaveFile(benchmark::State &state)
{
    const SharedImageSet &set = labelMap();
    for (auto _ : state) {
        QuarvexFile file(benchPath());
        if (!file.save({const_cast<SharedImageSet *>(&set)}))
            state.SkipWithError("save failed");
    }
    report(state, size_t(std::filesystem::file_size(benchPath())));
}

void BM_QvfLoadFile(benchmark::State &state)
{
    QuarvexFile writer(benchPath());
    writer.save({const_cast<SharedImageSet *>(&labelMap())});
    for (auto _ : state) {
        QuarvexFile file(benchPath());
        auto loaded = file.load();
        if (!loaded)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    report(state, size_t(std::filesystem::file_size(benchPath())));
    // Removed only after its size has been read for the report.
    std::remove(benchPath().c_str());
}

}  // namespace

// Wall-clock time also counts waiting for the disk and work on other threads, which the main
// thread's processor time would miss.
BENCHMARK(BM_QvfSaveBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvfLoadBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvfSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QvfLoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
