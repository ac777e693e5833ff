// Saving the loaded dataset of a local project after an edit: one 256³ uint16 volume with a
// 256³ label map written as a qvf file. Measures the save and the longest stretch in which the
// GUI thread handled no event (how long the window froze): the save on the GUI thread, as the
// plug-in's panel and the dataset page's "Open in" did, against the save behind the progress
// window, its files written on a worker.
#include "GuiWatch.h"
#include "QvfDatasets.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project/ui/DataSetSaving.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace Quarvex;

constexpr int kEdge = 256;

std::unique_ptr<SharedImageSet> makeVolume()
{
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kEdge, kEdge, kEdge));
    uint16_t *p = pixels->pointer();
    for (std::size_t i = 0; i < pixels->elements(); ++i)
        p[i] = uint16_t(20 + i % 400);
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    image->get()->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    image->setModality(Data::Modality::CT);
    return image;
}

struct SaveFixture
{
    SaveFixture()
    {
        folder = QString::fromStdString(Filesystem::tempDirectory().string() + "/save-bench-"
                                        + std::to_string(getpid()));
        project = Testing::SampleProjectBuilder(folder)
                      .name("Bench")
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer("organ", "organ")
                      .build();
        project->ensureDirectoriesExist();
        DataDescriptor *record
            = BenchFixtures::addQvfCtDataset(*project, folder, QStringLiteral("CT"), *makeVolume());
        project->setFailureCallback([](std::string) {
            return std::make_tuple(Project::FailureAction::Discard, std::string());
        });
        ready = record && project->loadDataSet(*record, nullptr).has_value();
        window.resize(800, 600);
        window.show();
    }
    ~SaveFixture()
    {
        project.reset();
        QDir(folder).removeRecursively();
    }

    /// A new voxel in a slice that moves on with `round`, so that every save has an edit.
    void edit(int round)
    {
        DataSet::PixelwiseData &layer = *project->currentDataSet()->pixelwise();
        const int z = round % kEdge;
        layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(round % kEdge, 7, z) = 1;
        layer.refreshFlagsByHistogram(0);
        layer.incrementDataTimestamp();
    }

    QString folder;
    std::unique_ptr<Project> project;
    QWidget window;
    bool ready = true;
};

/// Made in main, after the application: the progress window needs it.
SaveFixture *g_fixture = nullptr;

/// Argument 0: DataSet::save on the GUI thread. 1: UI::saveDataSetBehindProgress.
void BM_SaveEditedDataset(benchmark::State &state)
{
    SaveFixture &fixture = *g_fixture;
    if (!fixture.ready)
        return state.SkipWithError("fixture failed");
    DataSet &dataSet = *fixture.project->currentDataSet();
    GuiWatch watch;
    double worstBlock = 0.0;
    int round = 0;
    bool saved = true;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.edit(++round);
        QApplication::processEvents();
        watch.arm();
        state.ResumeTiming();
        if (state.range(0) == 0)
            saved = dataSet.save(nullptr).has_value() && saved;
        else
            saved = UI::saveDataSetBehindProgress(dataSet, &fixture.window).has_value() && saved;
        state.PauseTiming();
        QApplication::processEvents();  // the loop gets control back: closes the last gap
        worstBlock = std::max(worstBlock, watch.longestMs());
        state.ResumeTiming();
    }
    if (!saved)
        state.SkipWithError("a save failed");
    state.counters["gui_block_max_ms"] = worstBlock;
}
BENCHMARK(BM_SaveEditedDataset)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto fixture = std::make_unique<SaveFixture>();
    g_fixture = fixture.get();
    benchmark::RunSpecifiedBenchmarks();
    fixture.reset();
    benchmark::Shutdown();
    return 0;
}
