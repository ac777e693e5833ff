// The label painter and the threshold tool on full-size volumes: one brush dab with its undo
// record, a 200-dab stroke (slowest dab reported), thresholding a frame of 512×512×400, and the
// interactive segmentation on 128³ beside ITK's watershed alone, and on a 512×512×400 CT with
// its peak memory, what its first start costs the calling thread and the time an abort takes to
// end the worker.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Seg/ThresholdTool.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <benchmark/benchmark.h>
#include <itkGradientMagnitudeRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkMorphologicalWatershedFromMarkersImageFilter.h>
#include <omp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace {

using namespace Quarvex;

std::unique_ptr<SharedImageSet> labelMap(int w, int h, int s)
{
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, s))));
}

// A CT-like volume: a noisy gradient with bright spheres every 64 voxels.
std::unique_ptr<SharedImageSet> ctVolume(int w, int h, int s)
{
    auto mem = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, w, h, s));
    int16_t *p = mem->pointer();
#pragma omp parallel for schedule(static)
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int dx = x % 64 - 32, dy = y % 64 - 32, dz = z % 64 - 32;
                const bool blob = dx * dx + dy * dy + dz * dz < 20 * 20;
                p[std::size_t(x) + std::size_t(w) * (y + std::size_t(h) * z)]
                    = int16_t((blob ? 900 : -200) + (x * 7 + y * 13 + z * 3) % 50);
            }
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

// One dab of radius 10 voxels on a 512³ map at a random place, with (arg 1) or without the undo
// record of the stroke; adaptive painting on a CT-like image with arg 2.
void BM_BrushDab(benchmark::State &state)
{
    const bool record = state.range(0) != 0;
    const bool adaptive = state.range(1) != 0;
    auto map = labelMap(512, 512, 512);
    auto image = adaptive ? ctVolume(512, 512, 512) : nullptr;
    Seg::LabelPainter painter;
    painter.setImage(image.get(), map.get());
    painter.setRadiusMM(10.0);
    painter.setAdaptiveness(adaptive ? 0.5 : 0.0);
    Seg::UndoRecorder recorder(*map, 256ull << 20);
    recorder.recordUndoLevel("Load", 1);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> where(20.0, 492.0);
    int64_t ts = 2;
    for (auto _ : state) {
        painter.setLabel(uint8_t(1 + ts % 3));
        const Eigen::Vector3d point
            = map->get()->pixelToWorld({where(random), where(random), where(random)});
        benchmark::DoNotOptimize(painter.paintAt(point));
        if (record)
            recorder.recordUndoLevel("Paint", ts, {0});
        ++ts;
    }
}
BENCHMARK(BM_BrushDab)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"undo", "adaptive"})
    ->Unit(benchmark::kMicrosecond);

// A 200-dab stroke across a 512³ map (sampling on the path, 2D discs in axial planes); the
// slowest dab and the voxels the views must refresh (the changed box) are reported. The slowest
// dab is given in wall time and in the thread's CPU time: on a loaded machine the wall time of
// a single dab also holds the time the thread waited for a core. Each iteration paints a fresh
// plane of a fresh map, as a first stroke on a newly loaded label map does.
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void BM_BrushStroke200(benchmark::State &state)
{
    auto map = labelMap(512, 512, 512);
    Seg::LabelPainter painter;
    painter.setImage(nullptr, map.get());
    painter.setRadiusMM(10.0);
    double slowest = 0.0;
    double slowestCpu = 0.0;
    double boxVoxels = 0.0;
    int label = 1;
    int plane = 20;
    for (auto _ : state) {
        painter.setLabel(uint8_t(label++ % 250 + 1));
        plane = plane >= 490 ? 20 : plane + 12;
        Eigen::Vector3d last = map->get()->pixelToWorld({40, 256, double(plane)});
        painter.paintAt(last, Eigen::Vector3d::UnitZ());
        for (int i = 1; i < 200; ++i) {
            const Eigen::Vector3d next = map->get()->pixelToWorld(
                {40.0 + 2.2 * i, 256.0 + 60.0 * std::sin(i * 0.05), double(plane)});
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = threadCpuMicroseconds();
            painter.paintSegment(last, next, Eigen::Vector3d::UnitZ());
            const Seg::LabelPainter::Box box = painter.takeChangedRegion();
            const double c1 = threadCpuMicroseconds();
            const auto t1 = std::chrono::steady_clock::now();
            slowest = std::max(slowest, std::chrono::duration<double, std::micro>(t1 - t0).count());
            slowestCpu = std::max(slowestCpu, c1 - c0);
            if (!box.empty())
                boxVoxels = std::max(
                    boxVoxels, double((box.upper - box.lower + Eigen::Vector3i::Ones()).prod()));
            last = next;
        }
    }
    state.counters["slowest_dab_us"] = slowest;
    state.counters["slowest_dab_cpu_us"] = slowestCpu;
    state.counters["largest_refresh_box_voxels"] = boxVoxels;
}
BENCHMARK(BM_BrushStroke200)->Unit(benchmark::kMillisecond);

// Thresholding one 512×512×400 frame into its label map, on all cores (arg 0) or one (arg 1).
void BM_Threshold(benchmark::State &state)
{
    const int threads = state.range(0) ? 1 : omp_get_max_threads();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    auto image = ctVolume(512, 512, 400);
    auto map = labelMap(512, 512, 400);
    Seg::ThresholdTool tool{DisplayWidgetMultiAdapter()};
    tool.setTargetLabelMap(image.get(), map.get());
    tool.setPreserveLabel(3, true);
    int i = 0;
    for (auto _ : state) {
        tool.setActiveLabel(uint8_t(1 + i++ % 2));
        tool.setRangeOriginal(500.0, 2000.0);
        benchmark::DoNotOptimize(tool.apply(0));
    }
    state.counters["threads"] = threads;
    omp_set_num_threads(previous);
}
BENCHMARK(BM_Threshold)->Arg(0)->Arg(1)->ArgName("oneThread")->Unit(benchmark::kMillisecond);

// The floor for thresholding in the same run: reading the image and the label map once on all
// cores, without any test or write.
void BM_ThresholdReadFloor(benchmark::State &state)
{
    auto image = ctVolume(512, 512, 400);
    auto map = labelMap(512, 512, 400);
    const int16_t *p = image->mem()->as<int16_t>()->pointer();
    const uint8_t *l = map->mem()->as<uint8_t>()->pointer();
    const long long n = 512LL * 512 * 400;
    for (auto _ : state) {
        long long sum = 0;
#pragma omp parallel for reduction(+ : sum) schedule(static)
        for (long long i = 0; i < n; ++i)
            sum += p[i] + l[i];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ThresholdReadFloor)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Interactive segmentation on 128³: two spheres seeded in their centres, background seeds in
// a corner; the whole tool (copying the inputs, the worker, the result) against ITK's
// gradient and watershed alone on the same input, in the same run.
struct SegInput
{
    std::unique_ptr<SharedImageSet> image = ctVolume(128, 128, 128);
    std::unique_ptr<SharedImageSet> labels = labelMap(128, 128, 128);
    SegInput()
    {
        auto *l = labels->get()->mem()->as<uint8_t>();
        l->at(32, 32, 32) = 1;
        l->at(96, 96, 96) = 2;
        l->at(0, 0, 0) = Seg::WatershedTool::kBackground;
    }
};

void BM_InteractiveSegmentation128(benchmark::State &state)
{
    SegInput input;
    Seg::WatershedTool tool(input.image.get(), input.labels.get(), DisplayWidgetMultiAdapter());
    std::mutex mutex;
    std::condition_variable done;
    int stops = 0;
    tool.signalStopped.connect([&](int) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++stops;
        done.notify_all();
    });
    for (auto _ : state) {
        const int before = stops;
        tool.startComputation();
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return stops > before; });
    }
}
BENCHMARK(BM_InteractiveSegmentation128)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ItkWatershedAlone128(benchmark::State &state)
{
    SegInput input;
    using FloatImage = itk::Image<float, 3>;
    using LabelImage = itk::Image<uint8_t, 3>;
    FloatImage::RegionType region;
    region.SetSize({128, 128, 128});
    auto image = FloatImage::New();
    image->SetRegions(region);
    image->Allocate();
    auto markers = LabelImage::New();
    markers->SetRegions(region);
    markers->Allocate();
    const auto *src = input.image->mem()->as<int16_t>()->pointer();
    const auto *seeds = input.labels->mem()->as<uint8_t>()->pointer();
    for (std::size_t i = 0; i < 128u * 128u * 128u; ++i) {
        image->GetBufferPointer()[i] = float(src[i]);
        markers->GetBufferPointer()[i] = seeds[i];
    }
    for (auto _ : state) {
        auto gradient
            = itk::GradientMagnitudeRecursiveGaussianImageFilter<FloatImage, FloatImage>::New();
        gradient->SetInput(image);
        gradient->SetSigma(1.0);
        auto flood
            = itk::MorphologicalWatershedFromMarkersImageFilter<FloatImage, LabelImage>::New();
        flood->SetInput(gradient->GetOutput());
        flood->SetMarkerImage(markers);
        flood->SetMarkWatershedLine(false);
        flood->SetFullyConnected(false);
        flood->Update();
        benchmark::DoNotOptimize(flood->GetOutput()->GetBufferPointer());
    }
}
BENCHMARK(BM_ItkWatershedAlone128)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole tool on a 512×512×400 CT (int16, 210 MB): two organs seeded, background seeds in a
// corner; the run from start to its stop notification. peak_MB is the process's resident peak
// during the runs above what image and label map took before (the preview and the result
// included), as a share of the image's size in input_multiple.
std::size_t kilobytesOf(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == key) {
            std::size_t kb = 0;
            status >> kb;
            return kb;
        }
    return 0;
}

struct CtInput
{
    std::unique_ptr<SharedImageSet> image = ctVolume(512, 512, 400);
    std::unique_ptr<SharedImageSet> labels = labelMap(512, 512, 400);
    CtInput()
    {
        auto *l = labels->get()->mem()->as<uint8_t>();
        for (int d = -2; d <= 2; ++d) {
            l->at(96 + d, 96, 96) = 1;
            l->at(160 + d, 160, 224) = 2;
            l->at(4 + d, 4, 4) = Seg::WatershedTool::kBackground;
        }
    }
};

/// Runs one computation and waits for its stop notification; returns the reason.
struct StopWaiter
{
    std::mutex mutex;
    std::condition_variable done;
    int stops = 0;
    int reason = -1;
    explicit StopWaiter(Seg::WatershedTool &tool)
    {
        tool.signalStopped.connect([this](int r) {
            const std::lock_guard<std::mutex> lock(mutex);
            ++stops;
            reason = r;
            done.notify_all();
        });
    }
    int count()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return stops;
    }
    int wait(int before)
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return stops > before; });
        return reason;
    }
};

void BM_InteractiveSegmentationCt512x400(benchmark::State &state)
{
    CtInput input;
    const std::size_t baseline = kilobytesOf("VmRSS:");
    {
        // Resets the resident peak to what the process holds now.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    Seg::WatershedTool tool(input.image.get(), input.labels.get(), DisplayWidgetMultiAdapter());
    StopWaiter waiter(tool);
    int reason = -1;
    for (auto _ : state) {
        const int before = waiter.count();
        tool.startComputation();
        reason = waiter.wait(before);
    }
    if (reason != Seg::WatershedTool::Completed)
        state.SkipWithError("the computation did not complete");
    const double peakMB = double(kilobytesOf("VmHWM:") - baseline) / 1024.0;
    const double inputMB = double(input.image->get()->mem()->byteSize()) / 1048576.0;
    state.counters["peak_MB"] = peakMB;
    state.counters["input_multiple"] = peakMB / inputMB;
}
BENCHMARK(BM_InteractiveSegmentationCt512x400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// What choosing the tool costs the GUI thread on the 512×512×400 CT: the first start of a fresh
// tool (its seeds not copied yet) until startComputation() returns, the worker's run not
// counted (it is aborted and waited for outside the timing).
void BM_InteractiveSegmentationFirstStartCt512x400(benchmark::State &state)
{
    CtInput input;
    for (auto _ : state) {
        Seg::WatershedTool tool(input.image.get(), input.labels.get(), DisplayWidgetMultiAdapter());
        tool.startComputation();
        state.PauseTiming();
        tool.abortComputation(true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InteractiveSegmentationFirstStartCt512x400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// From an abort request to the stop notification, with the worker in the gradient (arg 0) or
// in the flooding (arg 1); the slowest of the repetitions is what a user waits at most.
void BM_InteractiveSegmentationAbortCt512x400(benchmark::State &state)
{
    const int atPercent = state.range(0) ? 70 : 15;
    CtInput input;
    Seg::WatershedTool tool(input.image.get(), input.labels.get(), DisplayWidgetMultiAdapter());
    StopWaiter waiter(tool);
    std::mutex mutex;
    std::condition_variable reached;
    int progress = 0;
    tool.signalProgress.connect([&](int value, int) {
        const std::lock_guard<std::mutex> lock(mutex);
        progress = value;
        reached.notify_all();
    });
    double slowest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            progress = 0;
        }
        const int before = waiter.count();
        tool.startComputation();
        {
            std::unique_lock<std::mutex> lock(mutex);
            reached.wait(lock, [&] { return progress >= atPercent; });
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        tool.abortComputation(false);
        const int reason = waiter.wait(before);
        const double ms
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
        slowest = std::max(slowest, ms);
        if (reason != Seg::WatershedTool::Aborted)
            state.SkipWithError("the computation was not aborted");
    }
    state.counters["slowest_abort_ms"] = slowest;
}
BENCHMARK(BM_InteractiveSegmentationAbortCt512x400)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("flooding")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
