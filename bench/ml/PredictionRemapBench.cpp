// Writing one model class into a label map (the automatic segmentation tool's per-row remap):
// - BM_RemapPrediction/threads:T: a 512 x 512 x 400 prediction into a label map of the same
//   size, with T threads (0: one per core).
#include "ml/PredictionRemap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Quarvex;

namespace {

constexpr std::size_t kVoxels = std::size_t(512) * 512 * 400;

void BM_RemapPrediction(benchmark::State &state)
{
    std::vector<uint8_t> prediction(kVoxels);
    std::vector<uint8_t> labels(kVoxels);
    for (std::size_t i = 0; i < kVoxels; ++i) {
        prediction[i] = uint8_t((i / 4096) % 7);
        labels[i] = uint8_t((i / 1000) % 5);
    }
    for (auto _ : state) {
        PredictionRemap::remap(prediction.data(), labels.data(), kVoxels, 3, 4,
                               int(state.range(0)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kVoxels));
}
BENCHMARK(BM_RemapPrediction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
