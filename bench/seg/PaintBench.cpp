// The label painter and the threshold tool on full-size volumes: one brush dab with its undo
// record, a 200-dab stroke (slowest dab reported), and thresholding a frame of 512×512×400.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Seg/ThresholdTool.h>
#include <Quarvex/Seg/UndoRecorder.h>

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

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
// slowest dab and the voxels the views must refresh (the changed box) are reported.
void BM_BrushStroke200(benchmark::State &state)
{
    auto map = labelMap(512, 512, 512);
    Seg::LabelPainter painter;
    painter.setImage(nullptr, map.get());
    painter.setRadiusMM(10.0);
    double slowest = 0.0;
    double boxVoxels = 0.0;
    int label = 1;
    for (auto _ : state) {
        painter.setLabel(uint8_t(label++ % 250 + 1));
        Eigen::Vector3d last = map->get()->pixelToWorld({40, 256, 256});
        painter.paintAt(last, Eigen::Vector3d::UnitZ());
        for (int i = 1; i < 200; ++i) {
            const Eigen::Vector3d next = map->get()->pixelToWorld(
                {40.0 + 2.2 * i, 256.0 + 60.0 * std::sin(i * 0.05), 256});
            const auto t0 = std::chrono::steady_clock::now();
            painter.paintSegment(last, next, Eigen::Vector3d::UnitZ());
            const Seg::LabelPainter::Box box = painter.takeChangedRegion();
            const auto t1 = std::chrono::steady_clock::now();
            slowest = std::max(slowest, std::chrono::duration<double, std::micro>(t1 - t0).count());
            if (!box.empty())
                boxVoxels = std::max(
                    boxVoxels, double((box.upper - box.lower + Eigen::Vector3i::Ones()).prod()));
            last = next;
        }
    }
    state.counters["slowest_dab_us"] = slowest;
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

}  // namespace
