// Re-sorting and re-filtering the dataset list of a project with 10,000 records: each run is a
// full rebuild (filter in project order, stable sort), which the list does on a new comparator
// or filter.

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

namespace {

using namespace Quarvex;

constexpr int kDatasets = 10000;

// Records named "Patient <n> series <m>" in a scrambled order, half of them read-only.
std::unique_ptr<Project> makeProject()
{
    auto project = Project::dummyProject({}, {}, {});
    for (int i = 0; i < kDatasets; ++i) {
        const unsigned scrambled = (unsigned(i) * 2654435761u) % 100000u;
        auto record = std::make_unique<DataDescriptor>(
            *project, ImageMetadata{}, QString::fromStdString(fmt::format("id{:05d}", i)));
        record->requestNameChange(
            QString::fromStdString(fmt::format("Patient {} series {}", scrambled, i % 3)));
        record->requestReadOnlyChange(i % 2 == 0);
        project->addDummyDescriptor(std::move(record));
    }
    return project;
}

bool byName(const DataDescriptor *l, const DataDescriptor *r)
{
    return l->name() < r->name();
}

bool byNameDescending(const DataDescriptor *l, const DataDescriptor *r)
{
    return r->name() < l->name();
}

void BM_ReSortByName(benchmark::State &state)
{
    const auto project = makeProject();
    ProjectSortFilter list(*project);
    bool ascending = false;
    for (auto _ : state) {
        ascending = !ascending;
        list.setSortFilter(ascending ? byName : byNameDescending, nullptr);
        benchmark::DoNotOptimize(list.sortedFiltered().data());
    }
}
BENCHMARK(BM_ReSortByName)->Unit(benchmark::kMillisecond);

void BM_ReFilterKeepingOrder(benchmark::State &state)
{
    const auto project = makeProject();
    ProjectSortFilter list(*project);
    list.setSortFilter(byName, nullptr);
    bool editable = false;
    for (auto _ : state) {
        editable = !editable;
        list.setSortFilter(
            nullptr, [editable](const DataDescriptor *d) { return d->readonly() != editable; });
        benchmark::DoNotOptimize(list.sortedFiltered().data());
    }
}
BENCHMARK(BM_ReFilterKeepingOrder)->Unit(benchmark::kMillisecond);

// One renamed record moves from the front to the back of the sorted list.
void BM_OneRecordChanged(benchmark::State &state)
{
    const auto project = makeProject();
    ProjectSortFilter list(*project);
    list.setSortFilter(byName, nullptr);
    DataDescriptor *record = project->descriptors().front().get();
    bool last = false;
    for (auto _ : state) {
        last = !last;
        record->requestNameChange(last ? QStringLiteral("zzz") : QStringLiteral("aaa"));
        benchmark::DoNotOptimize(list.sortedFiltered().data());
    }
}
BENCHMARK(BM_OneRecordChanged)->Unit(benchmark::kMicrosecond);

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
