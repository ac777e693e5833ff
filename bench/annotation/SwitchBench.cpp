// Switching the annotation page to the next dataset of its strip: a local project of 256³
// uint16 volumes stored as qvf files (warm in the operating system's cache after the first
// pass). Measures the time from the step until the views have drawn the new data, and the
// longest stretch in which the GUI thread handled no event (how long the window froze).
// The dataset's files are read on a worker; the switch itself and the drawing run here.
#include "GuiWatch.h"
#include "QvfDatasets.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ui/ProjectUi.h"
#include "support/SampleProject.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/annotation/ui/DatasetStrip.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace Quarvex;

constexpr int kEdge = 256;

/// The page's dataset strip, found by its name as the tests find it.
DatasetStrip *datasetStrip(AnnotationView &page)
{
    return page.findChild<DatasetStrip *>(QStringLiteral("DatasetStrip"));
}
constexpr int kDatasets = 4;

std::unique_ptr<SharedImageSet> makeVolume(int seed)
{
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kEdge, kEdge, kEdge));
    uint16_t *p = pixels->pointer();
    for (std::size_t i = 0; i < pixels->elements(); ++i) {
        const std::size_t x = i % kEdge, y = (i / kEdge) % kEdge, z = i / (kEdge * kEdge);
        const double r2
            = (x - 128.0) * (x - 128.0) + (y - 128.0) * (y - 128.0) + (z - 128.0) * (z - 128.0);
        p[i] = uint16_t(r2 < 90.0 * 90.0 ? 1000 + (x + 2 * y + 3 * z + seed) % 400 : 20);
    }
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    image->get()->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    image->setModality(Data::Modality::CT);
    return image;
}

struct SwitchFixture
{
    SwitchFixture()
    {
        folder = QString::fromStdString(Filesystem::tempDirectory().string() + "/switch-bench-"
                                        + std::to_string(getpid()));
        project = Testing::SampleProjectBuilder(folder)
                      .name("Bench")
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer("organ", "organ")
                      .build();
        project->ensureDirectoriesExist();
        for (int i = 0; i < kDatasets; ++i) {
            ready = BenchFixtures::addQvfCtDataset(*project, folder, QString("CT %1").arg(i + 1),
                                                   *makeVolume(i))
                    && ready;
        }
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        page = std::make_unique<AnnotationView>(*project, sortFilter.get(),
                                                AnnotationView::PanelFactory(), false);
        page->resize(1280, 800);
        page->show();
        // The first dataset, and one pass over all so that the files are in the page cache.
        for (int i = 0; i < kDatasets; ++i)
            step();
    }
    ~SwitchFixture()
    {
        page.reset();
        sortFilter.reset();
        project.reset();
        QDir(folder).removeRecursively();
    }

    /// The next tile (back to the first after the last), as the Right key does, then the views
    /// drawn. The files are read on a worker and the switch ends on this thread when they are
    /// in; the event loop runs meanwhile and then paints the views, as in the application.
    /// Returns the milliseconds until the new dataset was loaded and of the drawing.
    std::pair<double, double> step()
    {
        QElapsedTimer clock;
        clock.start();
        DatasetStrip *strip = datasetStrip(*page);
        const int next = strip->currentRow() + 1 >= strip->count() ? 0 : strip->currentRow() + 1;
        const DataDescriptor *target = strip->descriptorAt(next);
        if (next == 0)
            strip->setCurrentRow(0);
        else
            strip->step(false);
        const auto loaded = [&] {
            const DataSet *current = project->currentDataSet();
            return current && &current->descriptor() == target;
        };
        while (!loaded())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 switched = clock.nsecsElapsed();
        QCoreApplication::processEvents();  // the views' update
        return {double(switched) / 1e6, double(clock.nsecsElapsed() - switched) / 1e6};
    }

    QString folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<AnnotationView> page;
    bool ready = true;
};

/// Made in main, before the benchmarks and after the application: the page needs the latter.
SwitchFixture *g_fixture = nullptr;

/// Argument 0: the page's own path (files read on a worker), which the main window's gallery
/// and command line take too. 1: for comparison, the whole load on the GUI thread.
void BM_SwitchToNextDataset(benchmark::State &state)
{
    SwitchFixture &fixture = *g_fixture;
    if (!fixture.ready)
        return state.SkipWithError("fixture failed");
    AnnotationView *page = fixture.page.get();
    Project *project = fixture.project.get();
    if (state.range(0) == 1)
        datasetStrip(*page)->setOpener([page, project](DataDescriptor &d) {
            UI::switchDataSetWithProgress(*project, d, page);
        });
    else
        datasetStrip(*page)->setOpener([page](DataDescriptor &d) { page->openDataSet(d); });
    GuiWatch watch;
    double worstBlock = 0.0, worstOwnBlock = 0.0, switching = 0.0, drawing = 0.0;
    for (auto _ : state) {
        watch.arm();
        const auto [switched, drawn] = fixture.step();
        switching += switched;
        drawing += drawn;
        state.PauseTiming();
        QApplication::processEvents();  // the loop gets control back: closes the last gap
        worstBlock = std::max(worstBlock, watch.longestMs());
        worstOwnBlock = std::max(worstOwnBlock, watch.longestBesidesPaintMs());
        state.ResumeTiming();
    }
    state.counters["gui_block_max_ms"] = worstBlock;
    // The same without the views' painting: the switch's own share of the GUI thread.
    state.counters["gui_block_besides_paint_max_ms"] = worstOwnBlock;
    // Where the time goes: reading and switching (save, load, the page's own updates), then
    // the drawing.
    state.counters["switch_ms"] = switching / double(state.iterations());
    state.counters["draw_ms"] = drawing / double(state.iterations());
}
BENCHMARK(BM_SwitchToNextDataset)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(12);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto fixture = std::make_unique<SwitchFixture>();
    g_fixture = fixture.get();
    benchmark::RunSpecifiedBenchmarks();
    fixture.reset();
    benchmark::Shutdown();
    return 0;
}
