// The region tools on a 512 x 512 x 400 volume of 1 mm voxels:
// - slice interpolation of a label painted on slices 100 (disc of radius 60) and 200 (120),
//   through the tool's own run (mask, interpolation, write-back with locks, bookkeeping);
// - each refinement operation on a ball of label A of about 5 M voxels with specks and a
//   cavity, beside ITK's filter alone on the frame's binary mask (BM_ItkReference);
// - value replacement of a swapped table over all frames (1 and 3 frames).
// Every refinement and interpolation iteration starts from the same label map.
#include "LabelMapScene.h"
#include "RefinementReference.h"
#include "tools/labelmap/RefinementLogic.h"
#include "tools/labelmap/ReplaceValuesLogic.h"
#include "tools/labelmap/SliceInterpolationLogic.h"

#include <Quarvex/Seg/LabelMapRefinement.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kW = 512, kH = 512, kS = 400;

/// The scene with a ball of label A (radius 106 voxels, about 5 M voxels) around the centre, a
/// 5-voxel cavity inside it, 50 one-voxel specks and a CT-like image (bright ball, noise).
Testing::LabelMapScene &refinementScene()
{
    // Allocated once and never deleted. BM_Refine and BM_ItkReference work on this same scene, so
    // whoever changes its labels has to put them back.
    static Testing::LabelMapScene *scene = [] {
        auto *s = new Testing::LabelMapScene(kW, kH, kS);
        uint8_t *labels = s->labels().pointer();
        int16_t *image = s->intensities().pointer();
#pragma omp parallel for schedule(static)
        // Each thread fills whole slices of its own, so no voxel is written twice.
        for (int z = 0; z < kS; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int dx = x - 256, dy = y - 256, dz = z - 200;
                    const int r2 = dx * dx + dy * dy + dz * dz;
                    const std::size_t i
                        = std::size_t(x) + std::size_t(kW) * (y + std::size_t(kH) * z);
                    // Compares squared distances to stay in integers. A voxel 5 steps from the
                    // centre along an axis has r2 = 25 and belongs to the cavity; one at offset
                    // (5, 1, 0) has 26 and is labelled.
                    labels[i] = r2 <= 106 * 106 && r2 > 25 ? 1 : 0;
                    // The bright ball reaches two voxels beyond the label. The pattern adds 0 to
                    // 59, so the ball holds 800 to 859 and the background -100 to -41, with no
                    // overlap.
                    image[i]
                        = int16_t((r2 <= 108 * 108 ? 800 : -100) + (x * 7 + y * 13 + z * 3) % 60);
                }
        // The remainders keep y within 30 to 429 and z within 10 to 389, and x grows by 9 each
        // time, so the specks stay inside the volume and never touch each other.
        for (int k = 0; k < 50; ++k)
            s->labels().at(20 + 9 * k, 30 + (k * 37) % 400, 10 + (k * 11) % 380) = 1;
        return s;
    }();
    return *scene;
}

std::vector<uint8_t> snapshot(const TypedImage<uint8_t> &labels)
{
    return std::vector<uint8_t>(labels.pointer(), labels.pointer() + labels.elements());
}

void restore(TypedImage<uint8_t> &labels, const std::vector<uint8_t> &copy)
{
    // The length comes from the copy, so it must have been taken from a label map of the same
    // size.
    std::memcpy(labels.pointer(), copy.data(), copy.size());
}

void BM_SliceInterpolation(benchmark::State &state)
{
    static Testing::LabelMapScene scene(kW, kH, kS);
    // Paints the two discs and keeps the result, since each run writes the interpolated slices
    // into the same label map.
    static const std::vector<uint8_t> initial = [] {
        scene.disc(100, 256, 256, 60, 1);
        scene.disc(200, 256, 256, 120, 1);
        return snapshot(scene.labels());
    }();
    // Value-initialised to false throughout, so no label is locked.
    const std::array<bool, 256> locked{};
    const auto *label = &scene.layerDefinition().types()[1];
    for (auto _ : state) {
        state.PauseTiming();
        restore(scene.labels(), initial);
        // restore writes through a raw pointer, which the image cannot notice, so the change is
        // announced by hand.
        scene.labelMap().get(0)->setDirtyMem();
        state.ResumeTiming();
        const auto result = SliceInterpolation::run(scene.layer(), 0, label, locked, nullptr);
        if (result.outcome != SliceInterpolationResult::Outcome::Interpolated)
            state.SkipWithError("nothing interpolated");
    }
}
BENCHMARK(BM_SliceInterpolation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Refine(benchmark::State &state)
{
    Testing::LabelMapScene &scene = refinementScene();
    // Taken on the first call, while the scene is still as built; the restore at the end of this
    // function keeps it valid for the next operation.
    static const std::vector<uint8_t> initial = snapshot(scene.labels());
    // The benchmark argument is the enum's numeric value, so reordering RefineOperation changes
    // which operation a run number means.
    const auto operation = RefineOperation(state.range(0));
    state.SetLabel(RefinementLogic::info(operation).undoName);
    RefinementLogic logic;
    logic.activate(*scene.dataSet);
    RefineRequest request;
    request.operation = operation;
    request.activeValue = 1;
    request.firstFrame = request.lastFrame = 0;
    // These sizes match the ones BM_ItkReference passes: 1 for the median, 2 for the Gaussian, 3
    // for dilation and erosion. Change both together, or the times no longer compare.
    request.filterSize = operation == RefineOperation::MedianSmoothing     ? 1
                         : operation == RefineOperation::GaussianSmoothing ? 2
                                                                           : 3;
    // Lies between the one-voxel specks and the ball of millions, so removing small components
    // drops isolated specks and keeps the ball.
    request.minimumSize = 10;
    for (auto _ : state) {
        state.PauseTiming();
        restore(scene.labels(), initial);
        scene.labelMap().get(0)->setDirtyMem();
        state.ResumeTiming();
        const auto outcome = logic.run(request);
        if (!outcome || !outcome->succeeded)
            state.SkipWithError("the operation failed");
    }
    // The last iteration leaves a refined map in the shared scene. Without this, BM_ItkReference
    // would build its mask from that result.
    restore(scene.labels(), initial);
}
BENCHMARK(BM_Refine)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ItkReference(benchmark::State &state)
{
    Testing::LabelMapScene &scene = refinementScene();
    // Prepared once outside the timed loop, so the times cover ITK's work without the extraction
    // of the mask.
    static const std::vector<uint8_t> mask = [&] {
        std::vector<uint8_t> m = snapshot(scene.labels());
        for (uint8_t &v : m)
            v = v == 1 ? 1 : 0;
        return m;
    }();
    // Holds only a pointer to the voxels, which stay alive because the mask is static.
    const ItkReference::Frame frame{{kW, kH, kS}, mask.data()};
    const auto operation = RefineOperation(state.range(0));
    state.SetLabel(RefinementLogic::info(operation).undoName);
    for (auto _ : state) {
        std::size_t set = 0;
        switch (operation) {
        case RefineOperation::KeepLargestComponent:
        case RefineOperation::RemoveSmallComponents:
            // Stands in for both operations: with specks of one voxel, keeping the largest
            // component and dropping those under 10 voxels leave the same ball.
            set = ItkReference::keepLargestComponent(frame);
            break;
        case RefineOperation::FillHoles:
            set = ItkReference::fillHoles(frame);
            break;
        case RefineOperation::Dilate:
            set = ItkReference::dilate(frame, 3);
            break;
        case RefineOperation::Erode:
            set = ItkReference::erode(frame, 3);
            break;
        case RefineOperation::GaussianSmoothing:
            set = ItkReference::gaussian(frame, 2.0);
            break;
        case RefineOperation::MedianSmoothing:
            set = ItkReference::median(frame, 1);
            break;
        case RefineOperation::ImageBasedRefinement:
            break;
        }
        benchmark::DoNotOptimize(set);
    }
}
// Image-based refinement has no ITK counterpart.
BENCHMARK(BM_ItkReference)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReplaceValues(benchmark::State &state)
{
    const int frames = int(state.range(0));
    // Built anew for each call, because the number of frames depends on the argument.
    Testing::LabelMapScene scene(kW, kH, kS, frames);
    for (int f = 0; f < frames; ++f) {
        // The discs move with the frame: label 1 is on slice 100 and label 2 on slice 300 in frame
        // 0, on 102 and 298 in frame 2.
        scene.disc(100 + f, 256, 256, 100, 1, f);
        scene.disc(300 - f, 200, 256, 80, 2, f);
    }
    ReplaceValuesTable logic;
    // The identity comes first so that values other than 1 and 2 map to themselves; set
    // afterwards, it would undo the swap.
    logic.setIdentity(scene.layerDefinition());
    logic.setEntry(1, 2);
    logic.setEntry(2, 1);
    // No restore is needed here: swapping twice gives the first map again, so each iteration finds
    // as many voxels to change as the last.
    for (auto _ : state) {
        if (!logic.replace(scene.layer(), scene.layerDefinition()))
            state.SkipWithError("nothing replaced");
    }
    // Counts all voxels, changed or not: 314,572,800 per iteration with 3 frames.
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * kS * frames);
}
BENCHMARK(BM_ReplaceValues)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
