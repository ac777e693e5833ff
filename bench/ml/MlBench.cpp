// Model inference and creation:
// - BM_OnnxVolume128: a small 3D network (3x3x3 convolution to 8 features, ReLU, 1x1x1
//   convolution to 3 classes) on a 128^3 volume through the "onnx" engine, label output, on one
//   and two threads.
// - BM_OpenCvDnnVolume128, the peer in the same run: OpenCV's dnn module alone runs the same
//   network on the same normalised input with the same number of threads (the input blob is
//   made once, outside the timing; setInput and forward are timed). Both are timed from their
//   second run on, three runs a repetition. Compare the two with
//   --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true under taskset; both
//   report wall time and the process's CPU time.
// - BM_OnnxVersusOpenCvDnn: the two in turns within each iteration, with both times and their
//   ratios as counters (the side-by-side figure on a shared machine), the median of the
//   iterations' own ratios, and the page faults of a run of each. Ours does more than the peer:
//   predict() reads the int16 volume and normalises it every run, and turns the network's
//   class scores into a label map, while the peer gets its normalised blob ready-made and
//   leaves its output untouched; the ratio holds all of that. After the timing the label map
//   is checked against the argmax of the peer's output.
// - BM_TorchVolume128 (only with QUARVEX_WITH_TORCH and a TorchScript export of the same
//   weights in $VINDRA_TORCH_BENCH_MODEL): the same through the "torch" engine.
// - BM_CreateModelFromCatalogue: ModelsManager::createModel of an installed catalogue record
//   (reading and deciphering both files, the repository, the engine's network).
#include "common/VindraSettings.h"
#include "ml/ModelsManager.h"
#include "network/Network.h"
#include "support/FakeModelServer.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MachineLearningModel.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace Quarvex;

namespace {

const std::string kModels = QVX_ML_TEST_MODELS_DIR;

std::unique_ptr<SharedImageSet> volume(int n)
{
    auto mem = MemImage::create(ImageDescriptor(PixelType::Int16, n, n, n));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                mem->setValueAt(x, y, z, 0, 1000.0 * std::sin(0.1 * x) * std::cos(0.07 * y) + z);
    return std::make_unique<SharedImageSet>(std::move(mem));
}

/// The OpenCV thread count of the benchmark's second argument (0: OpenCV's default).
void useThreads(benchmark::State &state)
{
    if (state.range(1) > 0)
        cv::setNumThreads(int(state.range(1)));
    state.counters["threads"] = double(cv::getNumThreads());
}

void runVolume(benchmark::State &state, const std::string &engine, const std::string &modelPath)
{
    Log::setGlobalLevel(Log::Warning);
    useThreads(state);
    const auto bytes = Filesystem::File(modelPath).readBinary();
    auto config = ML::ModelConfig::parse("engine: " + engine
                                         + "\ninput_mode: volume\n"
                                           "normalization: {mode: zscore}\n");
    if (!bytes || !config) {
        state.SkipWithError("model missing");
        return;
    }
    auto model
        = ML::MachineLearningModel::fromConfig(*config, *bytes, ML::PredictionOutput::Labels);
    if (!model) {
        state.SkipWithError(model.error().message.c_str());
        return;
    }
    const auto image = volume(int(state.range(0)));
    // A model runs more than once: the timing starts at the second run, as for the peer.
    if (!(*model)->predict(*image)) {
        state.SkipWithError("the first run failed");
        return;
    }
    for (auto _ : state) {
        auto labels = (*model)->predict(*image);
        if (!labels) {
            state.SkipWithError(labels.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(labels->get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) * state.range(0));
}

void BM_OnnxVolume128(benchmark::State &state)
{
    runVolume(state, "onnx", kModels + "/conv3d.onnx");
}
BENCHMARK(BM_OnnxVolume128)
    ->ArgsProduct({{128}, {1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

/// OpenCV's dnn module alone on the conv3d network and the z-score normalised n^3 volume.
struct OpenCvDnnPeer
{
    cv::dnn::Net net;
    cv::Mat blob;

    bool load(int n)
    {
        const auto bytes = Filesystem::File(kModels + "/conv3d.onnx").readBinary();
        if (!bytes)
            return false;
        net = cv::dnn::readNetFromONNX(reinterpret_cast<const char *>(bytes->data()),
                                       bytes->size());
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // The same input as the engine gets: the volume's values, z-score normalised.
        const auto image = volume(n);
        const MemImage &mem = *image->mem(0);
        const int sizes[] = {1, 1, n, n, n};
        blob.create(5, sizes, CV_32F);
        auto *values = blob.ptr<float>();
        const std::size_t count = std::size_t(n) * n * n;
        double sum = 0.0, squares = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = float(mem.valueAtIndex(i));
            sum += values[i];
            squares += double(values[i]) * values[i];
        }
        const double mean = sum / double(count);
        const double deviation = std::sqrt(std::max(0.0, squares / double(count) - mean * mean));
        for (std::size_t i = 0; i < count; ++i)
            values[i] = float((values[i] - mean) * (1.0 / deviation));
        run();  // the first run sets the network's blobs up
        return true;
    }

    const void *run()
    {
        net.setInput(blob);
        const cv::Mat out = net.forward();
        return out.data;
    }

    /// Whether `labels` (x fastest) is the argmax of the network's classes (the first largest
    /// score wins), checked after the timing: both sides ran the same network on the same values.
    bool sameLabels(const MemImage &labels)
    {
        net.setInput(blob);
        const cv::Mat out = net.forward();
        const ImageDescriptor &d = labels.descriptor();
        const std::size_t voxels = std::size_t(d.width) * d.height * d.slices;
        if (out.dims != 5 || std::size_t(out.total()) % voxels != 0)
            return false;
        const std::size_t classes = std::size_t(out.total()) / voxels;
        const float *scores = out.ptr<float>();
        const auto *expected = static_cast<const uint8_t *>(labels.rawPointer());
        for (std::size_t i = 0; i < voxels; ++i) {
            std::size_t best = 0;
            for (std::size_t k = 1; k < classes; ++k)
                if (scores[k * voxels + i] > scores[best * voxels + i])
                    best = k;
            if (expected[i] != best)
                return false;
        }
        return true;
    }
};

void BM_OpenCvDnnVolume128(benchmark::State &state)
{
    useThreads(state);
    OpenCvDnnPeer peer;
    if (!peer.load(int(state.range(0)))) {
        state.SkipWithError("model missing");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(peer.run());
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) * state.range(0));
}
BENCHMARK(BM_OpenCvDnnVolume128)
    ->ArgsProduct({{128}, {1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

/// The process's page faults so far (first touches of memory the run allocated).
double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

/// The engine's predict() and the peer's forward in turns within one benchmark (ours first in
/// one iteration, the peer first in the next), so both meet the same load of a shared machine:
/// counters with the wall and process CPU times per run of each and their ratios. Run with
/// --benchmark_repetitions=3 for three rounds.
void BM_OnnxVersusOpenCvDnn(benchmark::State &state)
{
    Log::setGlobalLevel(Log::Warning);
    useThreads(state);
    const int n = int(state.range(0));
    const auto bytes = Filesystem::File(kModels + "/conv3d.onnx").readBinary();
    auto config = ML::ModelConfig::parse(
        "engine: onnx\ninput_mode: volume\nnormalization: {mode: zscore}\n");
    OpenCvDnnPeer peer;
    if (!bytes || !config || !peer.load(n)) {
        state.SkipWithError("model missing");
        return;
    }
    auto model
        = ML::MachineLearningModel::fromConfig(*config, *bytes, ML::PredictionOutput::Labels);
    if (!model) {
        state.SkipWithError(model.error().message.c_str());
        return;
    }
    const auto image = volume(n);
    if (!(*model)->predict(*image)) {
        state.SkipWithError("the first run failed");
        return;
    }
    double oursWall = 0.0, oursCpu = 0.0, peerWall = 0.0, peerCpu = 0.0;
    double oursFaults = 0.0, peerFaults = 0.0;
    std::vector<double> pairRatios;  // ours / peer of each iteration's two runs
    std::unique_ptr<SharedImageSet> lastLabels;
    bool oursFirst = true;  // the order alternates, so neither always follows the other
    for (auto _ : state) {
        double pair[2] = {0.0, 0.0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool ours = (turn == 0) == oursFirst;
            const double f0 = pageFaults();
            const double w0 = seconds(CLOCK_MONOTONIC), c0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
            if (ours) {
                auto labels = (*model)->predict(*image);
                if (!labels) {
                    state.SkipWithError(labels.error().message.c_str());
                    return;
                }
                benchmark::DoNotOptimize(labels->get());
                lastLabels = std::move(*labels);
            } else {
                benchmark::DoNotOptimize(peer.run());
            }
            const double w1 = seconds(CLOCK_MONOTONIC), c1 = seconds(CLOCK_PROCESS_CPUTIME_ID);
            (ours ? oursWall : peerWall) += w1 - w0;
            pair[ours ? 0 : 1] = w1 - w0;
            (ours ? oursCpu : peerCpu) += c1 - c0;
            (ours ? oursFaults : peerFaults) += pageFaults() - f0;
        }
        oursFirst = !oursFirst;
        pairRatios.push_back(pair[0] / pair[1]);
    }
    // Outside the timing: the two sides agree on every voxel.
    if (!lastLabels || !peer.sameLabels(*lastLabels->mem(0))) {
        state.SkipWithError("the engine's labels differ from OpenCV's argmax");
        return;
    }
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = 1000.0 * oursWall / runs;
    state.counters["peer_ms"] = 1000.0 * peerWall / runs;
    state.counters["ratio"] = oursWall / peerWall;
    state.counters["ours_cpu_ms"] = 1000.0 * oursCpu / runs;
    state.counters["peer_cpu_ms"] = 1000.0 * peerCpu / runs;
    state.counters["cpu_ratio"] = oursCpu / peerCpu;
    // The median of the iterations' own ratios: a run that lost its processor to another
    // process for a while moves it less than the ratio of the sums.
    std::sort(pairRatios.begin(), pairRatios.end());
    const std::size_t middle = pairRatios.size() / 2;
    state.counters["pair_ratio_median"] = pairRatios.size() % 2
                                              ? pairRatios[middle]
                                              : 0.5 * (pairRatios[middle - 1] + pairRatios[middle]);
    state.counters["ours_faults"] = oursFaults / runs;
    state.counters["peer_faults"] = peerFaults / runs;
}
BENCHMARK(BM_OnnxVersusOpenCvDnn)
    ->ArgsProduct({{128}, {1, 2}})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TorchVolume128(benchmark::State &state)
{
    const char *path = std::getenv("VINDRA_TORCH_BENCH_MODEL");
    if (!ML::getCppEngineFactory()->hasEngine("torch") || !path) {
        state.SkipWithError("the torch engine is not built or VINDRA_TORCH_BENCH_MODEL is unset");
        return;
    }
    runVolume(state, "torch", path);
}
BENCHMARK(BM_TorchVolume128)->Args({128, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateModelFromCatalogue(benchmark::State &state)
{
    Log::setGlobalLevel(Log::Warning);
    curl_global_init(CURL_GLOBAL_ALL);
    Testing::ScopedTestEnvironment environment;
    Testing::FakeModelServer server;
    const auto record = server.publish("Conv3d",
                                       "engine: onnx\nmodel_file: conv3d.onnx\n"
                                       "input_mode: volume\n",
                                       Testing::readFileBytes(kModels + "/conv3d.onnx"),
                                       "conv3d.yaml", "conv3d.onnx");
    const std::string folder = environment.root() + "/models";
    Network::initManager();
    const auto error = ModelsManager::downloadModel(record, Filesystem::Directory(folder), nullptr);
    Network::deinitManager();
    if (error) {
        state.SkipWithError(error->c_str());
        return;
    }
    VindraSettings().modelsLocalDir.setValue(folder);
    for (auto _ : state) {
        auto model = ModelsManager::createModel(record);
        if (!model) {
            state.SkipWithError("creation failed");
            return;
        }
        benchmark::DoNotOptimize(model.get());
    }
}
BENCHMARK(BM_CreateModelFromCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
