// The export page on a project of 1,000 datasets (records only: varied sizes, spacings, tags):
// the time from a change of the database view's filter to the updated page (project summary,
// exported datasets, formats, split preview), for the page's logic alone and for the shown page
// with its widgets. The aim is 100 ms per update (counter "ms_per_update").
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "export/ExportPageLogic.h"
#include "export/ui/ExportView.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Quarvex;

namespace {

// Both benchmarks and the ranges below build on this count; the visible set switches between all
// 1,000 records and 500 of them.
constexpr int kDatasets = 1000;

// Everything derives from the index, with no random source, so each benchmark measures the same
// project.
std::unique_ptr<Project> makeProject()
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<Project::PixelwiseLayer>(
        QStringLiteral("Organs"), QStringLiteral("organs"),
        std::vector<ProjectLayers::PixelwiseLabelType>{{-1, QStringLiteral("Liver"), 1, {}}}));
    auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation
                                             | ProjectType::ImagewiseClassification,
                                         std::move(layers), {});
    // The tag is added before any record is built, because the loop sets its value through index
    // 0.
    project->tagSystem().appendNewBoolTag(QStringLiteral("Reviewed"), Qt::green);
    for (int i = 0; i < kDatasets; ++i) {
        ImageMetadata meta;
        // 37 and 256 share no factor, so widths run through all of 256 to 511 before repeating;
        // record 10 gets 256 + 370 % 256 = 370.
        meta.width = 256 + (i * 37) % 256;
        meta.height = 256 + (i * 53) % 256;
        // Slice counts run from 20 to 319. Both 20 and 300 are even, so the count is even exactly
        // when i is, which changeFilter relies on to halve the view.
        meta.slices = 20 + i % 300;
        meta.images = 1;
        meta.channels = 1;
        meta.spacing = {0.5 + (i % 7) * 0.1, 0.5 + (i % 7) * 0.1, 1.0 + (i % 5)};
        auto record = std::make_unique<DataDescriptor>(*project, meta, QString());
        // This is a copy: the edited values reach the record only through the Intake call below.
        TagValues tags = record->tags();
        tags.setBool(0, i % 3 == 0);
        DataDescriptor::Intake::setTagValues(*record, tags.values());
        project->addDummyDescriptor(std::move(record));
    }
    return project;
}

/// Alternates the database view between every dataset and every other one.
void changeFilter(ProjectSortFilter &sortFilter, int64_t round)
{
    // Even rounds leave the 500 records with an even slice count, odd rounds bring all back, so
    // consecutive rounds never show the same set.
    if (round % 2 == 0)
        sortFilter.setSortFilter(
            {}, [](const DataDescriptor *d) { return d->imageMetadata().slices % 2 == 0; });
    else
        sortFilter.setSortFilter({}, [](const DataDescriptor *) { return true; });
}

void report(benchmark::State &state)
{
    // The rate is thousands of updates per second, and inverting it gives milliseconds per update:
    // 50 iterations in 2 s give 0.025, hence 40 ms.
    state.counters["ms_per_update"]
        = benchmark::Counter(double(state.iterations()) / 1000.0,
                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SummaryAfterFilterChange_Logic(benchmark::State &state)
{
    // Declared first and so destroyed last, as the filter and the logic are built on references to
    // it.
    auto project = makeProject();
    ProjectSortFilter sortFilter(*project);
    Export::ExportPageLogic logic(*project, sortFilter);
    logic.edit([](Export::ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;
        // Ties the exported datasets to the view, so that each filter change alters the summary.
        o.filtering.selection = Export::ExportOptions::FilteringOptions::CurrentlyVisible;
        o.splitDatasets = true;
    });
    logic.setActive(true);
    int64_t round = 0;
    for (auto _ : state) {
        changeFilter(sortFilter, round++);
        // Reading the summary inside the loop puts obtaining it within the measured time.
        benchmark::DoNotOptimize(logic.preview().summary().size());
    }
    report(state);
}
BENCHMARK(BM_SummaryAfterFilterChange_Logic)->Unit(benchmark::kMillisecond);

void BM_SummaryAfterFilterChange_Page(benchmark::State &state)
{
    auto project = makeProject();
    ProjectSortFilter sortFilter(*project);
    Export::ExportView page(*project, sortFilter);
    page.resize(1600, 1000);
    // The page is shown before the loop, so creating the window is not timed.
    page.show();
    page.logic().edit([](Export::ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;
        o.filtering.selection = Export::ExportOptions::FilteringOptions::CurrentlyVisible;
        o.splitDatasets = true;
    });
    int64_t round = 0;
    for (auto _ : state) {
        changeFilter(sortFilter, round++);
        benchmark::DoNotOptimize(page.logic().preview().summary().size());
    }
    report(state);
}
BENCHMARK(BM_SummaryAfterFilterChange_Page)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform plugin on construction; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
