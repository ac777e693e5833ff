// Scripts on a 512 x 512 x 400 volume (16-bit image, 8-bit label map) through
// Utils::runPythonScript with Python set up by the application's start-up step:
// - BM_EmptyScript: a script whose run() returns None; the time is the overhead of a run
//   (loading the script, handing image and label map over, the interpreter lock).
// - BM_ThresholdScript: labels = image > 500 with numpy, returned as a label map.
// - BM_GigabyteView: a script that reads every voxel of a 1 GiB volume through its numpy view
//   (image.frames[0].max()); the counter rss_ratio is the growth of resident memory since before
//   the volume was made, divided by the volume's size (aim: under 1.2, no copy of the image).
// - BM_BaseThreshold: the same threshold by the platform's base algorithm "Threshold" (what a
//   workspace step runs), for the ratio to the script.
// The aim for BM_EmptyScript is under 20 ms.
#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "ml/AlgorithmRuns.h"
#include "project/Project.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/BaseAlgorithms.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <benchmark/benchmark.h>

#include <fstream>

using namespace Quarvex;

namespace {

constexpr int kW = 512, kH = 512, kS = 400;

/// A kW x kH x `slices` 16-bit image whose values ramp through 0..999.
std::unique_ptr<TypedImage<int16_t>> rampImage(int slices)
{
    auto pixels = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, kW, kH, slices));
    int16_t *p = pixels->pointer();
    for (std::size_t i = 0, n = pixels->elements(); i < n; ++i)
        p[i] = int16_t(i % 1000);
    return pixels;
}

/// Sets Python up as the application does at start-up; false (the benchmark skipped) without it.
bool pythonReady(benchmark::State &state)
{
    Log::setGlobalLevel(Log::Warning);
    if (!Utils::g_pythonInterpreter)
        Vindra::setUpPython();
    if (!Utils::g_pythonInterpreter)
        state.SkipWithError("Python is not available");
    return Utils::g_pythonInterpreter != nullptr;
}

struct Volume
{
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
    std::unique_ptr<Project> project;
    DataDescriptor *descriptor = nullptr;

    Volume()
    {
        image = std::make_unique<SharedImageSet>(rampImage(kS));
        labels = std::make_unique<SharedImageSet>(
            TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kW, kH, kS)));
        labels->setModality(Modality::Label);
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, {}, {});
        ImageMetadata metadata;
        metadata.width = kW;
        metadata.height = kH;
        metadata.slices = kS;
        metadata.channels = 1;
        metadata.images = 1;
        DataSource source;
        source.path = "/images/volume.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));
        descriptor = project->descriptors()[0].get();
    }
};

Volume &volume()
{
    static Volume v;
    return v;
}

void runScript(benchmark::State &state, const char *text)
{
    if (!pythonReady(state))
        return;
    static Testing::TemporaryDirectory folder("python-bench");
    const std::string path = folder.file("script.py");
    std::ofstream(path) << text;
    Volume &v = volume();
    for (auto _ : state) {
        auto result = Utils::runPythonScript(QString::fromStdString(path), *v.image, *v.labels,
                                             *v.descriptor, {}, nullptr);
        benchmark::DoNotOptimize(result);
    }
}

void BM_EmptyScript(benchmark::State &state)
{
    runScript(state, "def run(image, labels, info):\n    return None\n");
}
BENCHMARK(BM_EmptyScript)->Unit(benchmark::kMillisecond);

void BM_GigabyteView(benchmark::State &state)
{
    if (!pythonReady(state))
        return;
    static Testing::TemporaryDirectory folder("python-bench-view");
    const std::string path = folder.file("max.py");
    std::ofstream(path) << "def run(image, labels, info):\n"
                           "    assert image.frames[0].max() == 999\n"
                           "    return None\n";
    Volume &v = volume();  // the interpreter and the small volume exist before the baseline
    static_cast<void>(v);
    const std::size_t baseline = Testing::residentBytes();
    constexpr int kBigSlices = 2048;  // 512 x 512 x 2048 x 2 bytes = 1 GiB
    auto pixels = rampImage(kBigSlices);
    const double bytes = double(pixels->byteSize());
    SharedImageSet image(std::move(pixels));
    SharedImageSet labels(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1, 1, 1)));
    for (auto _ : state)
        Utils::runPythonScript(QString::fromStdString(path), image, labels, *v.descriptor, {},
                               nullptr);
    state.counters["rss_ratio"] = double(Testing::residentBytes() - baseline) / bytes;
}
BENCHMARK(BM_GigabyteView)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ThresholdScript(benchmark::State &state)
{
    runScript(state, "import numpy, quarvex\n"
                     "def run(image, labels, info):\n"
                     "    mask = (image.frames[0] > 500).astype(numpy.uint8)\n"
                     "    return quarvex.SharedImageSet(mask)\n");
}
BENCHMARK(BM_ThresholdScript)->Unit(benchmark::kMillisecond);

void BM_BaseThreshold(benchmark::State &state)
{
    Log::setGlobalLevel(Log::Warning);
    BaseAlgorithms::registerBaseAlgorithms();
    Volume &v = volume();
    for (auto _ : state) {
        auto threshold = FactoryRegistry::get().instantiateAlgorithm("Base.Threshold",
                                                                     DataList{v.image.get()});
        if (!threshold) {
            state.SkipWithError("no base Threshold algorithm");
            return;
        }
        Properties p;
        p.setParam("lower", 501.0);
        p.setParam("upper", 1e9);
        threshold->configure(&p);
        threshold->compute();
        OwningDataList output = threshold->takeOutput();
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_BaseThreshold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
