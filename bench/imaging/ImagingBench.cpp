/*
 * Times dilation and opening of one label map with radii 2 and 5. Both benchmarks go through
 * runMorphology, which gives a new algorithm object the shared input in each iteration and aborts
 * the process if a run does not succeed.
 */
#include "LabelMapFixture.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace Quarvex;

SharedImageSet &labelMap()
{
    // Built on the first call, which comes before the timed loop, and reused by later runs.
    static const auto set = BenchFixtures::makeBlobLabelMap();
    return *set;
}

/// One operation on the 512×512×400 label map, ball radius from the first argument; the result
/// goes to a new set so every iteration sees the same input.
void runMorphology(benchmark::State &state, MorphologicalOperationsAlgorithm::OperationMode mode)
{
    SharedImageSet &set = labelMap();
    for (auto _ : state) {
        MorphologicalOperationsAlgorithm algorithm(&set);
        algorithm.setOpMode(mode);
        algorithm.setOpSize(int(state.range(0)));
        algorithm.compute();
        if (algorithm.status() != Algorithm::Success)
            std::abort();
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
    // Counts the input's bytes once per iteration, whatever the mode or radius, so rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.get(0)->mem()->byteSize()));
}

void BM_LabelMapDilation(benchmark::State &state)
{
    runMorphology(state, MorphologicalOperationsAlgorithm::Dilation);
}
BENCHMARK(BM_LabelMapDilation)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabelMapOpening(benchmark::State &state)
{
    runMorphology(state, MorphologicalOperationsAlgorithm::Opening);
}
BENCHMARK(BM_LabelMapOpening)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
