// Label propagation and its registration:
// - BM_Propagation: image-based tracking of a disc over 50 frames of 256 x 256 through the
//   tool's own run (copies, registration per frame, baking, write-back, marks, undo level); the
//   counter "s_per_frame" is the time per written frame;
// - BM_DemonsWrapper and BM_DemonsItkAlone: the demons registration of two 128^3 volumes (a
//   smooth blob moved by 3 voxels) through ImageRegistration, and ITK's filter alone with the
//   same settings on the same input already in ITK's form.
#include "DemonsReference.h"
#include "SequenceScene.h"
#include "tools/propagation/LabelPropagationLogic.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/GlDenseDeformation.h>
#include <Quarvex/Reg/ImageRegistration.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

using namespace Quarvex;
using Algo = DataSetPropagationAlgorithm;

// Each iteration starts from frame 0, whose labels are left alone, and has to fill frames 1 to 49
// again. The scene and the logic are built once, outside the timed loop.
void BM_Propagation(benchmark::State &state)
{
    constexpr int kFrames = 50;
    Testing::SequenceScene scene(kFrames, ProjectType::PixelwiseSegmentation, 256);
    auto logic = scene.start<LabelPropagationLogic>();
    scene.selectLabels({1});
    logic->algorithm.setValue(Algo::ALGO_IMAGE);
    logic->propagationMode.setValue(Algo::MODE_REPLACE_REFERENCE);
    for (auto _ : state) {
        state.PauseTiming();
        // Without this reset, the second iteration would start on the masks the first one wrote.
        // The memset goes through the raw pointer, so the image and the layer are each told of the
        // change separately.
        for (int f = 1; f < kFrames; ++f) {
            std::memset(scene.labelMap().mem(f)->rawPointer(), 0,
                        scene.labelMap().mem(f)->byteSize());
            scene.labelMap().get(f)->setDirtyMem();
            scene.layer().setHasData(uint64_t(f), false, false);
        }
        scene.image().selection().setFocus(0);
        state.ResumeTiming();
        logic->run([](const std::function<void(Progress &)> &work) {
            Progress progress;
            work(progress);
        });
        // Frame 0 is the source and is not written, hence 49 frames and not 50.
        if (logic->lastRun()->propagatedFrames().size() != kFrames - 1)
            state.SkipWithError("not every frame was written");
    }
    // The rate is 49 frames times the iterations over the elapsed time, and kInvert turns it into
    // seconds per frame: 3 iterations in 14.7 s give 14.7 / (49 * 3) = 0.1.
    state.counters["s_per_frame"] = benchmark::Counter(
        kFrames - 1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Read after the loop, so it describes the final run, on the frame farthest from the
    // reference, where tracking errors have had the longest way to add up.
    state.counters["dice_last"] = scene.dice(kFrames - 1, kFrames - 1);
}
BENCHMARK(BM_Propagation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int kSize = 128;
constexpr int kIterations = 10;

// A round Gaussian of height 100 and sigma 18, plus a column of height 40 and sigma 10 that lies
// 20 voxels further along x and has no z term, so it runs through all slices. A shift of 3 moves
// the centres from x = 64 and 84 to 67 and 87. The loops run x fastest, which keeps i equal to the
// linear voxel index.
std::vector<float> blob(double shift)
{
    std::vector<float> values(std::size_t(kSize) * kSize * kSize);
    std::size_t i = 0;
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x, ++i) {
                const double dx = x - 64 - shift, dy = y - 64, dz = z - 64;
                values[i]
                    = float(100.0 * std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * 18.0 * 18.0))
                            + 40.0 * std::exp(-((dx - 20) * (dx - 20) + dy * dy) / 200.0));
            }
    return values;
}

// The set holds a single image, which is why index 0 addresses it in the benchmark below. values
// must have kSize cubed entries to fit the buffer.
std::unique_ptr<SharedImageSet> volume(const std::vector<float> &values)
{
    auto mem = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, kSize, kSize, kSize));
    std::copy(values.begin(), values.end(), mem->pointer());
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(mem)));
    return set;
}

// The registration leaves its result on the moving set, which is therefore both cleared before
// each iteration and read after the last one.
void BM_DemonsWrapper(benchmark::State &state)
{
    auto fixed = volume(blob(0));
    auto moving = volume(blob(3));
    Properties p("ImageRegistration");
    p.setParam("Mode", "Demons");
    Properties *demons = p.addSubProperties("Demons");
    demons->setParam("numLevels", 3);
    demons->setParam("minLevel", 1);
    demons->setParam("halfKernelSize", 2);
    demons->setParam("maxIterations", kIterations);
    for (auto _ : state) {
        state.PauseTiming();
        // Drops the field of the previous iteration, so that each one starts from an undeformed
        // moving image.
        moving->setDeformation(nullptr, 0);
        state.ResumeTiming();
        ImageRegistration registration(fixed.get(), moving.get(), ImageRegistration::Deformable);
        registration.configure(&p);
        registration.compute();
        if (registration.status() != Algorithm::Success)
            state.SkipWithError("registration failed");
    }
    // The cast gives null when there is no dense field, and the counter then shows 0. The field is
    // queried in world coordinates, so the centre voxel is converted first.
    const auto field = std::dynamic_pointer_cast<GlDenseDeformation>(moving->deformation(0));
    state.counters["dx_centre"]
        = field ? field->displacement(moving->get(0)->pixelToWorld(Eigen::Vector3d(64, 64, 64))).x()
                : 0.0;
}
BENCHMARK(BM_DemonsWrapper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DemonsItkAlone(benchmark::State &state)
{
    // Built before the loop: copying the volumes into ITK images is not timed.
    DemonsReference::Pair pair(blob(0), blob(3), kSize);
    double dx = 0;
    for (auto _ : state)
        dx = pair.run(3, kIterations, 1.0);
    // ITK images default to a spacing of 1, so this is in voxels; for a blob moved by 3, a good
    // match comes out near 3.
    state.counters["dx_centre"] = dx;
}
BENCHMARK(BM_DemonsItkAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
