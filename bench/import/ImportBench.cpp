// Project import of 200 small NIfTI files in copy mode (image stored in the project, thumbnail
// written) against the floor of copying the files and decoding each once; and the import of a
// 400-slice DICOM series (linked).
#include "dataset/DataDescriptor.h"
#include "io/ImageLoading.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/DicomFixtures.h>

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kFiles = 200;

QString scratch(const std::string &name)
{
    // The process id keeps two runs at the same time out of each other's folders.
    return QString::fromStdString(Filesystem::tempDirectory().string() + "/import-bench-"
                                  + std::to_string(getpid()) + "/" + name);
}

/// 200 NIfTI files of 96 x 96 x 48 int16 (about 0.9 MB each).
const std::vector<QString> &niftiFiles()
{
    // The files are written on the first call only; later callers get the same paths, so nothing
    // may delete the folder between benchmarks.
    static const std::vector<QString> files = [] {
        std::vector<QString> paths;
        const QString folder = scratch("nifti");
        QDir().mkpath(folder);
        for (int f = 0; f < kFiles; ++f) {
            auto pixels = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 96, 96, 48));
            int16_t *p = pixels->pointer();
            // Values stay within -1000 to 999, and the file index shifts the pattern: voxel 0 is
            // -1000 in file 0 and -987 in file 1, so no two files hold the same pixels.
            for (std::size_t i = 0; i < pixels->elements(); ++i)
                p[i] = int16_t((i * 7 + std::size_t(f) * 13) % 2000 - 1000);
            SharedImageSet set(std::move(pixels));
            set.get()->setSpacing(Eigen::Vector3d(0.9, 0.9, 2.0), true);
            // Padding to three digits gives case000 to case199, so sorting by name keeps the index
            // order.
            const QString path = folder + QString("/case%1.nii").arg(f, 3, 10, QChar('0'));
            // The writer is given the address of a set local to this iteration, so it must not be
            // used beyond it.
            NiftiIoAlgorithm writer(DataList{&set});
            writer.setLocation(path.toStdString());
            writer.compute();
            paths.push_back(path);
        }
        return paths;
    }();
    return files;
}

std::unique_ptr<Project> freshProject(const QString &folder)
{
    // Clears what the previous iteration imported, so each project starts empty.
    QDir(folder).removeRecursively();
    auto project = Testing::SampleProjectBuilder(folder)
                       .name("Bench")
                       .projectType(ProjectType::PixelwiseSegmentation)
                       .labelLayer("Organs", "organs", "Liver")
                       .build();
    project->ensureDirectoriesExist();
    return project;
}

/// The floor: every file copied into a folder and decoded once.
void BM_CopyAndDecodeFiles(benchmark::State &state)
{
    // Fetched before the loop, so that generating the files on the first call is not timed.
    const auto &files = niftiFiles();
    const QString target = scratch("copies");
    for (auto _ : state) {
        state.PauseTiming();
        // QFile::copy does not overwrite an existing file, so from the second iteration on the
        // copies would fail without this. The pause keeps the removal out of the result.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        state.ResumeTiming();
        for (const QString &file : files) {
            QFile::copy(file, target + "/" + QFileInfo(file).fileName());
            // Decodes the source file, not the copy just written.
            auto image = IO::loadSharedImageSetFromPath(file, QString(), nullptr, nullptr);
            benchmark::DoNotOptimize(image);
        }
    }
    // The reported time is for the whole batch; dividing it by this counter gives the time per
    // file.
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_CopyAndDecodeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportNiftiCopied(benchmark::State &state)
{
    const auto &files = niftiFiles();
    std::vector<Import::Entry> entries;
    for (const QString &file : files) {
        Import::Entry entry;
        entry.path = file;
        entries.push_back(entry);
    }
    const QString folder = scratch("project");
    for (auto _ : state) {
        state.PauseTiming();
        // The project is local to the loop body, so the previous one is already destroyed when
        // freshProject removes its folder.
        auto project = freshProject(folder);
        state.ResumeTiming();
        // The second argument selects copy mode; BM_ImportDicomSeries passes false to link its
        // files instead.
        const auto result = project->import(entries, true, LayersToModify::All, nullptr);
        if (result.importedDatasets != kFiles)
            state.SkipWithError("not every file was imported");
    }
}
BENCHMARK(BM_ImportNiftiCopied)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A 512 x 512 x 400 CT series, one file per slice.
const QString &dicomFolder()
{
    // Written once and shared by the import and the load benchmark, so both read the same slices.
    static const QString folder = [] {
        const QString path = scratch("dicom");
        QDir().mkpath(path);
        Testing::DicomFixtures::SeriesLayout layout;
        layout.columns = 512;
        layout.rows = 512;
        layout.slices = 400;
        Testing::DicomFixtures::writeSeries(path.toStdString(), layout);
        return path;
    }();
    return folder;
}

void BM_ImportDicomSeries(benchmark::State &state)
{
    Import::Entry entry;
    entry.path = dicomFolder();
    // The path is a directory, so the entry names its reader; the NIfTI entries leave this field
    // alone.
    entry.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
    const QString folder = scratch("dicom-project");
    for (auto _ : state) {
        state.PauseTiming();
        auto project = freshProject(folder);
        state.ResumeTiming();
        const auto result = project->import({entry}, false, LayersToModify::All, nullptr);
        // The 400 slice files have to arrive as one dataset, not as one per file.
        if (result.importedDatasets != 1)
            state.SkipWithError("the series was not imported");
    }
}
// A fixed count replaces the library's own choice of iterations.
BENCHMARK(BM_ImportDicomSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// Loading the same series alone, the floor of its import.
void BM_LoadDicomSeries(benchmark::State &state)
{
    // The same entry as in BM_ImportDicomSeries but with no project involved, so the difference
    // between the two times is what the project adds.
    Import::Entry entry;
    entry.path = dicomFolder();
    entry.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
    for (auto _ : state) {
        auto images = Import::loadEntryAsImage(entry, nullptr, nullptr);
        if (!images || images->size() != 1)
            state.SkipWithError("the series was not loaded");
    }
}
BENCHMARK(BM_LoadDicomSeries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    // Has to come before the run, because it reads the library's options, such as the filter, from
    // the command line.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The fixtures are made once and only their paths are kept, so the cleanup has to wait until
    // the last benchmark is done.
    QDir(scratch("")).removeRecursively();
    return 0;
}
