// Importing a label into the label map through the interactive segmentation tool (what "Import"
// on its page does once the file is read), on a 512 x 512 x 200 volume: the active label goes
// wherever the imported map is set, never over a locked label. The pass over the voxels runs on
// every thread from 2^20 voxels on; the argument is the number of threads (1, 2, 4 ... all of
// the machine), so the runs show what the parallel pass gains. Each iteration starts from the
// same label map (label B over the lower half, locked), and the import covers a ball of about
// 10 % of the volume; the whole call is timed, bookkeeping (flags, undo level) included.
#include "LogicScene.h"
#include "tools/labelmap/InteractiveSegmentationLogic.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kW = 512, kH = 512, kS = 200;

/// The tool scene of LogicScene at the benchmark's size, with the real undo logic linked.
struct ImportScene : Testing::ToolScene, Testing::LinkedUndo
{
    ImportScene()
        : ToolScene(1, kW, kH, kS)
    {
        linkUndo(project.get(), dataSet.get(), shared, DisplayWidgetMultiAdapter(&display));
    }
};

ImportScene &scene()
{
    static ImportScene *s = new ImportScene;
    return *s;
}

/// The label map the import starts from: label B (2) over the lower half of the slices.
const std::vector<uint8_t> &initialLabels()
{
    static const std::vector<uint8_t> labels = [] {
        std::vector<uint8_t> l(std::size_t(kW) * kH * kS, 0);
        std::memset(l.data() + l.size() / 2, 2, l.size() / 2);
        return l;
    }();
    return labels;
}

/// The imported file: a ball of about 10 % of the volume around the centre, set to 1.
const SharedImageSet &importedMap()
{
    static const std::unique_ptr<SharedImageSet> set = [] {
        auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kW, kH, kS));
        uint8_t *p = mem->pointer();
        for (int z = 0; z < kS; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const long dx = x - kW / 2, dy = y - kH / 2, dz = z - kS / 2;
                    p[std::size_t(x) + std::size_t(kW) * (std::size_t(y) + std::size_t(kH) * z)]
                        = dx * dx + dy * dy + dz * dz * 4 <= 190L * 190 ? 1 : 0;
                }
        auto out = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
        out->setModality(Modality::Label);
        return out;
    }();
    return *set;
}

void BM_ImportLabel(benchmark::State &state)
{
    const int threads = int(state.range(0));
    ImportScene &s = scene();
    // Runs follow the settings the panel would have; the benchmark starts none.
    auto logic = std::make_unique<InteractiveSegmentationLogic>(s.context);
    logic->init();
    logic->settings().autoRun = false;
    logic->dataSetChanged();
    s.context.active = true;
    logic->activate();
    s.selectLabel(1);  // A
    s.lockB();
    const SharedImageSet &imported = importedMap();
    const std::vector<uint8_t> &initial = initialLabels();
    uint8_t *labels = s.labels().pointer();
    const int previousThreads = omp_get_max_threads();
    omp_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(labels, initial.data(), initial.size());
        s.labelMap()->get(0)->setDirtyMem();
        state.ResumeTiming();
        if (!logic->applyImported(imported, QStringLiteral("ball.qvf")))
            state.SkipWithError("the import was refused");
    }
    omp_set_num_threads(previousThreads);
    // The label went where the file is set and stayed off the locked label.
    const std::size_t centre
        = std::size_t(kW / 2) + std::size_t(kW) * (std::size_t(kH / 2) + std::size_t(kH) * 40);
    if (labels[centre] != 1 || labels[initial.size() - 1] != 2)
        state.SkipWithError("the import did not land as expected");
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * kS);
    state.counters["threads"] = threads;
    s.stop(*logic);
}
BENCHMARK(BM_ImportLabel)
    ->RangeMultiplier(2)
    ->Range(1, omp_get_num_procs())
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // The settings and undo files go to folders of their own.
    Testing::ScopedTestEnvironment environment;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
