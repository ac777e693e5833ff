// What starting a background statistics run costs the calling (GUI) thread on a 512×512×400
// int16 image: the time start() takes before it returns, with a label map holding five blobs and
// with an empty one, and the resident memory the start adds. The run itself goes on a worker and
// is stopped outside the timing.
//   build-bench/bin/statistics_runner_bench
#include "LabelMapFixture.h"
#include "common/LabelStatisticsRunner.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace Quarvex;
using Runner = Utils::LabelStatisticsRunner;

std::unique_ptr<SharedImageSet> makeImage()
{
    auto mem = MemImage::create(ImageDescriptor(PixelType::Int16, 512, 512, 400));
    auto *p = static_cast<int16_t *>(mem->rawPointer());
    for (size_t i = 0; i < mem->elements(); ++i)
        p[i] = int16_t(i * 2654435761u >> 22);
    return std::make_unique<SharedImageSet>(std::move(mem));
}

void startRun(benchmark::State &state, bool empty)
{
    const std::unique_ptr<SharedImageSet> image = makeImage();
    const std::unique_ptr<SharedImageSet> labels
        = empty ? Seg::createCompatibleLabelMap(*image) : BenchFixtures::makeBlobLabelMap();
    Runner runner([](Runner::Kind, const Runner::StatisticsMap &) {});
    double addedMiB = 0.0;
    for (auto _ : state) {
        const size_t before = Testing::residentBytes();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runner.start({image.get(), labels.get(), std::nullopt, -1, 0}));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        addedMiB = double(Testing::residentBytes() - std::min(before, Testing::residentBytes()))
                   / double(1 << 20);
        runner.stop();
    }
    state.counters["added_MiB"] = addedMiB;
}

void BM_StartWithLabels(benchmark::State &state)
{
    startRun(state, false);
}
void BM_StartWithEmptyLabels(benchmark::State &state)
{
    startRun(state, true);
}

BENCHMARK(BM_StartWithLabels)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartWithEmptyLabels)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
