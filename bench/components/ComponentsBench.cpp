#include "support/ComponentBlobs.h"
#include "support/EventLoop.h"
#include "tools/labelmap/ComponentLabelling.h"
#include "tools/labelmap/ConnectedComponentsLogic.h"

#include <Quarvex/Data/SharedImage.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkRelabelComponentImageFilter.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

using namespace Quarvex;

const TypedImage<uint8_t> &blobs()
{
    static const auto image = Testing::makeComponentBlobs();
    return *image;
}

// The labelling with the tool's limits: every component of at least one voxel, the 251 largest.
void BM_Labelling(benchmark::State &state)
{
    const TypedImage<uint8_t> &input = blobs();
    // One output for every run, so that each run measures the labelling and not the first
    // touch of fresh memory.
    static const auto output = TypedImage<uint8_t>::zeros(input.descriptor());
    const int threads = int(state.range(0));
    int count = 0;
    for (auto _ : state)
        count = ComponentLabelling::label(input, *output, ComponentLabelling::distinctValues(), 1,
                                          ConnectedComponentsSettings::kMaximumNumberBiggest + 1,
                                          threads);
    state.counters["components"] = count;
}
BENCHMARK(BM_Labelling)
    ->Arg(1)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

using ItkLabels = itk::Image<uint8_t, 3>;
using ItkComponents = itk::Image<uint32_t, 3>;

// The same voxels as an ITK image, sharing the memory.
ItkLabels::Pointer itkView(const TypedImage<uint8_t> &image)
{
    const ImageDescriptor &d = image.descriptor();
    auto importer = itk::ImportImageFilter<uint8_t, 3>::New();
    itk::ImportImageFilter<uint8_t, 3>::SizeType size;
    size[0] = itk::SizeValueType(d.width);
    size[1] = itk::SizeValueType(d.height);
    size[2] = itk::SizeValueType(d.slices);
    itk::ImportImageFilter<uint8_t, 3>::RegionType region;
    region.SetSize(size);
    importer->SetRegion(region);
    importer->SetImportPointer(const_cast<uint8_t *>(image.pointer()), image.elements(), false);
    importer->Update();
    return importer->GetOutput();
}

// ITK's connected components with face connectivity (every non-zero voxel is foreground).
void BM_ItkConnectedComponents(benchmark::State &state)
{
    const int threads = int(state.range(0));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    const ItkLabels::Pointer input = itkView(blobs());
    std::size_t count = 0;
    for (auto _ : state) {
        auto filter = itk::ConnectedComponentImageFilter<ItkLabels, ItkComponents>::New();
        filter->SetInput(input);
        filter->SetFullyConnected(false);
        filter->SetNumberOfWorkUnits(itk::ThreadIdType(threads));
        filter->Update();
        count = filter->GetObjectCount();
    }
    state.counters["components"] = double(count);
}
BENCHMARK(BM_ItkConnectedComponents)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// ITK's filter followed by its relabelling by size, the nearest ITK has to a size ranking.
void BM_ItkConnectedComponentsRanked(benchmark::State &state)
{
    const int threads = int(state.range(0));
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    const ItkLabels::Pointer input = itkView(blobs());
    for (auto _ : state) {
        auto filter = itk::ConnectedComponentImageFilter<ItkLabels, ItkComponents>::New();
        filter->SetInput(input);
        filter->SetFullyConnected(false);
        filter->SetNumberOfWorkUnits(itk::ThreadIdType(threads));
        auto relabel = itk::RelabelComponentImageFilter<ItkComponents, ItkComponents>::New();
        relabel->SetInput(filter->GetOutput());
        relabel->SetNumberOfWorkUnits(itk::ThreadIdType(threads));
        relabel->Update();
        benchmark::DoNotOptimize(relabel->GetOutput());
    }
}
BENCHMARK(BM_ItkConnectedComponentsRanked)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The analysis as the tool runs it, from the click to the installed, coloured result: the copy
// of the label map, the labelling with the background first and the locked labels, the
// hand-over to the GUI thread and the colour map.
void BM_WholeAnalysis(benchmark::State &state)
{
    const int threads = int(state.range(0));
    // One label map and one tool for every run: the memory of one analysis serves the next, as
    // it does when the user analyses again.
    static SharedImage labelFrame(blobs().clone());
    static std::map<int, std::unique_ptr<ConnectedComponentsLogic>> tools;
    std::unique_ptr<ConnectedComponentsLogic> &tool = tools[threads];
    if (!tool)
        tool = std::make_unique<ConnectedComponentsLogic>(threads);
    ConnectedComponentsLogic &logic = *tool;
    logic.installed().setLabelSource([] {
        ComponentLabels labels;
        for (uint8_t v = 0; v < 6; ++v)
            labels.push_back(
                {QStringLiteral("Label %1").arg(v), v, Eigen::Vector4d(1, 0, 0, 1), v == 5});
        return labels;
    });
    for (auto _ : state) {
        logic.backToIdle();
        if (!logic.startAnalysis(&labelFrame))
            state.SkipWithError("the analysis did not start");
        Testing::processEventsUntil([&] { return !logic.awaitedAnalysis(); });
    }
    state.counters["components"] = logic.installed().componentCount();
}
BENCHMARK(BM_WholeAnalysis)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
