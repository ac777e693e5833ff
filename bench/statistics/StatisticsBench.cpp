/*
 * Times per-label statistics over one synthetic image and label map, then times numpy on the same
 * voxels for comparison. Both benchmarks draw on a single lazily built scene, so they see
 * identical data. The library is timed in process, whereas the numpy side dumps both arrays to a
 * temporary folder, runs a generated Python script on them and takes over the times it prints.
 */
#include "LabelMapFixture.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/LabelStatistics.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace Quarvex;
namespace fs = std::filesystem;

// A 512×512×400 int16 CT-like image and a label map with five labelled blobs.
struct Scene
{
    std::unique_ptr<SharedImageSet> labels = BenchFixtures::makeBlobLabelMap(512, 512, 400, 5);
    std::unique_ptr<SharedImageSet> image;
    // Reads the label map, which its default member initializer has already built by the time this
    // body runs.
    Scene()
    {
        ImageDescriptor d(PixelType::Int16, 512, 512, 400);
        auto mem = MemImage::create(d);
        auto *p = static_cast<int16_t *>(mem->rawPointer());
        // The fixed seed gives the same noise in every run, so results stay comparable.
        std::mt19937 random(1);
        const auto *l = static_cast<const uint8_t *>(labels->get()->mem()->rawPointer());
        // Each label gets its own band of 64 values: label 3 gives -1000 + 600 = -400 plus 0 to
        // 63, so -400 to -337.
        for (size_t i = 0; i < mem->elements(); ++i)
            p[i] = int16_t(-1000 + 200 * l[i] + int(random() % 64));
        image = std::make_unique<SharedImageSet>(std::move(mem));
    }
};

// Built on the first call and kept until exit; callers fetch it before their timing loop, which
// keeps the construction out of the measurement.
Scene &scene()
{
    static Scene s;
    return s;
}

void BM_LabelStatistics(benchmark::State &state)
{
    Scene &s = scene();
    size_t labels = 0;
    for (auto _ : state) {
        auto result = computeLabelStatistics(*s.image, {s.labels.get()}, -1, 0, nullptr);
        labels = result.empty() ? 0 : result.front().size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["labels"] = double(labels);
}
BENCHMARK(BM_LabelStatistics)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// numpy on the same arrays: counts, sums and sums of squares per label with bincount, the
// usual way to get per-label means and deviations there. The times are numpy's own (median of
// five), measured inside Python: all three calls, and the label counts alone.
void BM_NumpyBincountReference(benchmark::State &state)
{
    // Checked before the scene is fetched and the raw files are written, so a machine without
    // numpy skips that work.
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) {
        state.SkipWithError("python3 with numpy is not available");
        return;
    }
    Scene &s = scene();
    // The process id keeps simultaneous runs out of each other's folders.
    const fs::path dir
        = fs::temp_directory_path() / ("qvx-stats-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        const MemImage &l = *s.labels->get()->mem();
        const MemImage &v = *s.image->get()->mem();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Python reads it.
        std::ofstream((dir / "labels.raw").string(), std::ios::binary)
            .write(static_cast<const char *>(l.rawPointer()), std::streamsize(l.byteSize()));
        std::ofstream((dir / "values.raw").string(), std::ios::binary)
            .write(static_cast<const char *>(v.rawPointer()), std::streamsize(v.byteSize()));
    }
    const std::string script = "import numpy as np, time\n"
                               "l = np.fromfile('"
                               + (dir / "labels.raw").string()
                               + "', dtype=np.uint8)\n"
                                 "v = np.fromfile('"
                               + (dir / "values.raw").string()
                               + "', dtype=np.int16)\n"
                                 "times, counts = [], []\n"
                                 "for _ in range(5):\n"
                                 "    t = time.perf_counter()\n"
                                 "    n = np.bincount(l, minlength=256)\n"
                                 "    counts.append(time.perf_counter() - t)\n"
                                 "    f = v.astype(np.float64)\n"
                                 "    s = np.bincount(l, weights=f, minlength=256)\n"
                                 "    q = np.bincount(l, weights=f * f, minlength=256)\n"
                                 "    times.append(time.perf_counter() - t)\n"
                                 "print(sorted(times)[2] * 1000.0, sorted(counts)[2] * 1000.0)\n";
    std::ofstream((dir / "bincount.py").string()) << script;
    double milliseconds = 0, countsOnly = 0;
    for (auto _ : state) {
        FILE *pipe = ::popen(("/usr/bin/python3 " + (dir / "bincount.py").string()).c_str(), "r");
        if (!pipe || std::fscanf(pipe, "%lf %lf", &milliseconds, &countsOnly) != 2) {
            state.SkipWithError("numpy reference failed");
            if (pipe)
                ::pclose(pipe);
            // Leaves only the loop, so the folder is still removed below.
            break;
        }
        ::pclose(pipe);
        // The manual time is in seconds, and it leaves out interpreter start and file loading.
        state.SetIterationTime(milliseconds / 1000.0);
    }
    state.counters["numpy_median_ms"] = milliseconds;
    state.counters["numpy_counts_only_ms"] = countsOnly;
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(dir, error);
}
// One iteration is enough, since the script itself repeats the work five times.
BENCHMARK(BM_NumpyBincountReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
