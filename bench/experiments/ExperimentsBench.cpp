// experiments_bench: the accuracy score of a 512 x 512 x 400 label map with 5 labels against its
// ground truth (aim: under 50 ms), and an experiment of the threshold model over 100 volumes of
// 128^3 (time per dataset and the shares of loading, running, scoring and saving).
#include "common/AccuracyScore.h"
#include "experiments/ExperimentRun.h"
#include "experiments/ExperimentsFixture.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Quarvex;

namespace {

/// Five labels in slabs along x; the produced map shifts every slab by one voxel.
std::unique_ptr<SharedImageSet> slabs(int shift)
{
    auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 512, 512, 400));
    for (int z = 0; z < 400; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                pixels->at(x, y, z) = uint8_t(((x + shift) / 64) % 6);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(pixels)));
    return set;
}

void BM_AccuracyScore512x512x400FiveLabels(benchmark::State &state)
{
    const auto reference = slabs(0);
    const auto produced = slabs(1);
    double score = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(score = Utils::computeAccuracyScore(*reference, *produced, 6));
    state.counters["score"] = score;
}
BENCHMARK(BM_AccuracyScore512x512x400FiveLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExperimentOver100Volumes128(benchmark::State &state)
{
    QTemporaryDir folder;
    auto fixture = Testing::writeExperimentsFixture(folder.path() + "/project", 100, 100, 128, 128);
    ExperimentRun::Timings timings;
    int run = 0;
    for (auto _ : state) {
        auto prepared
            = ExperimentRun::prepare(*fixture.project, {"run" + QString::number(++run),
                                                        fixture.modelPath, fixture.datasets, 0});
        if (!prepared) {
            state.SkipWithError(prepared.error().message.c_str());
            return;
        }
        (*prepared)->processDatasets(nullptr);
        timings = (*prepared)->timings();
        if (auto added = (*prepared)->complete(); !added) {
            state.SkipWithError(added.error().message.c_str());
            return;
        }
    }
    const double total = timings.loading + timings.running + timings.scoring + timings.saving;
    state.counters["ms_per_dataset"] = total / 100.0;
    state.counters["loading_%"] = 100.0 * timings.loading / total;
    state.counters["running_%"] = 100.0 * timings.running / total;
    state.counters["scoring_%"] = 100.0 * timings.scoring / total;
    state.counters["saving_%"] = 100.0 * timings.saving / total;
}
BENCHMARK(BM_ExperimentOver100Volumes128)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
