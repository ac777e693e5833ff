// loadDataSet and DataSet::save of a 512 x 512 x 400 CT with two label layers, next to the
// plain native-file reads and writes they consist of, so that the share of IO shows.
#include "LabelMapFixture.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"
#include "project/Project.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace Quarvex;

// The CT and both label maps share this size: 104,857,600 voxels, so 200 MiB of 16-bit image plus
// 100 MiB for each label layer before compression.
constexpr int kWidth = 512;
constexpr int kHeight = 512;
constexpr int kSlices = 400;

/// A CT-like volume: smooth ramps of tissue values with a little deterministic noise.
std::unique_ptr<SharedImageSet> makeCt()
{
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kWidth, kHeight, kSlices));
    uint16_t *p = pixels->pointer();
    for (std::size_t i = 0; i < pixels->elements(); ++i) {
        // Splits the linear index with x running fastest, then y, then z: i = 262,657 gives x = 1,
        // y = 1, z = 1.
        const std::size_t x = i % kWidth;
        const std::size_t y = (i / kWidth) % kHeight;
        const std::size_t z = i / (std::size_t(kWidth) * kHeight);
        p[i] = uint16_t(1000 + (x + 2 * y + 3 * z) % 800 + ((i * 2654435761u) >> 28));
    }
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    // The same spacing as the blob label map, so image and labels cover the same space.
    image->get()->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5), true);
    image->setModality(Data::Modality::CT);
    return image;
}

/// A local project in a temporary folder owning the CT, with saved label maps in both layers.
struct RoadFixture
{
    // The order matters: the image path needs the record's identifier, loading needs the image on
    // disk, and the label files come from the final save. If loading fails, the constructor
    // returns early and `ready` stays false.
    RoadFixture()
    {
        folder = QString::fromStdString(Filesystem::tempDirectory().string() + "/road-bench-"
                                        + std::to_string(getpid()));
        project = Testing::SampleProjectBuilder(folder)
                      .name("Bench")
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer("liver", "liver")
                      .labelLayer("lesion", "lesion")
                      .build();
        project->ensureDirectoriesExist();
        auto descriptor = DataDescriptor::create(*project, "CT", ImageMetadata(),
                                                 DataSource::ownedFileSource());
        // Taken before the move below empties the unique_ptr; the descriptor itself keeps its
        // address.
        record = descriptor.get();
        project->addDummyDescriptor(std::move(descriptor));
        IO::saveSharedImageSetToQvf(*makeCt(), imagePath(), true, nullptr);

        auto loaded = project->loadDataSet(*record, nullptr);
        if (!loaded)
            return;
        const auto blobs = BenchFixtures::makeBlobLabelMap(kWidth, kHeight, kSlices);
        // Both layers get the same blobs, so they cost the same to write.
        for (std::size_t layer = 0; layer < 2; ++layer) {
            (*loaded)->pixelwise(layer)->setLabels(*blobs);
            (*loaded)->pixelwise(layer)->incrementDataTimestamp();
        }
        ready = bool((*loaded)->save(nullptr));
    }
    // Runs before the members are destroyed, so the folder goes while the project object still
    // exists.
    ~RoadFixture() { QDir(folder).removeRecursively(); }

    // Dereferences `record`, so it may be called only once the descriptor exists.
    QString imagePath() const { return folder + "/data/" + record->identifier() + ".qvf"; }

    QString folder;
    std::unique_ptr<Project> project;
    // Not owned: it points at the descriptor handed to the project and is valid only as long as
    // that lives.
    DataDescriptor *record = nullptr;
    // True only when the load and the first save of the labels both succeeded.
    bool ready = false;
};

RoadFixture &fixture()
{
    // Built on the first call, which each benchmark makes before its timed loop, so the set-up is
    // not measured. All benchmarks then share one project and its current dataset, and the folder
    // is removed at program exit.
    static RoadFixture road;
    return road;
}

void BM_LoadDataSet(benchmark::State &state)
{
    RoadFixture &road = fixture();
    if (!road.ready)
        return state.SkipWithError("fixture failed");
    for (auto _ : state) {
        // Unloading first makes each iteration load from disk with no dataset current; its cost is
        // part of the measured time. The last iteration leaves the dataset loaded for the
        // benchmarks that follow.
        road.project->unloadCurrentDataSet();
        if (!road.project->loadDataSet(*road.record, nullptr))
            state.SkipWithError("load failed");
    }
}

void BM_SaveBothLayers(benchmark::State &state)
{
    RoadFixture &road = fixture();
    // Loads only when no dataset is current; usually the fixture or an earlier benchmark has left
    // one.
    if (!road.project->currentDataSet() && !road.project->loadDataSet(*road.record, nullptr))
        return state.SkipWithError("load failed");
    DataSet &dataSet = *road.project->currentDataSet();
    for (auto _ : state) {
        // The timestamps of both layers advance before every save, as after an edit, with the
        // clock stopped so that only save is timed.
        state.PauseTiming();
        dataSet.pixelwise(0)->incrementDataTimestamp();
        dataSet.pixelwise(1)->incrementDataTimestamp();
        state.ResumeTiming();
        if (!dataSet.save(nullptr))
            state.SkipWithError("save failed");
    }
}

/// The reads loadDataSet cannot avoid: the image and both label files.
void BM_IoReadFiles(benchmark::State &state)
{
    RoadFixture &road = fixture();
    for (auto _ : state) {
        // The loaded image is a temporary that dies at the end of the statement, so the files are
        // held in memory one at a time and freeing them is timed too.
        benchmark::DoNotOptimize(
            IO::loadSharedImageSetFromPath(road.imagePath(), {}, nullptr, nullptr));
        for (std::size_t layer = 0; layer < 2; ++layer)
            benchmark::DoNotOptimize(IO::loadSharedImageSetFromPath(
                road.record->pixelwise(layer)->dataPath(), {}, nullptr, nullptr));
    }
}

/// The writes save cannot avoid: both label files.
void BM_IoWriteFiles(benchmark::State &state)
{
    RoadFixture &road = fixture();
    if (!road.project->currentDataSet() && !road.project->loadDataSet(*road.record, nullptr))
        return state.SkipWithError("load failed");
    DataSet &dataSet = *road.project->currentDataSet();
    for (auto _ : state) {
        // Writes the label maps in memory straight to the layers' data files, bypassing
        // DataSet::save and leaving the timestamps alone.
        for (std::size_t layer = 0; layer < 2; ++layer)
            IO::saveSharedImageSetToQvf(*dataSet.pixelwise(layer)->labelMap(),
                                        road.record->pixelwise(layer)->dataPath(), true, nullptr);
    }
}

// Each dataset operation is followed by its plain file counterpart, so the difference between
// neighbouring results is the time spent outside IO. Five fixed iterations bound the run time and
// give both sides of a pair the same count.
BENCHMARK(BM_LoadDataSet)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IoReadFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveBothLayers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IoWriteFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
