#include "ItkReference.h"
#include "LabelMapFixture.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Quarvex;
namespace fs = std::filesystem;

const fs::path &folder()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("qvx-images-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::atexit([] {
            fs::remove_all(fs::temp_directory_path()
                           / ("qvx-images-bench-" + std::to_string(getpid())));
        });
        return d;
    }();
    return dir;
}

/// A 512×512×400 int16 volume shaped like a CT: smooth anatomy-like structure, air outside a
/// body ellipse, and a little noise (so gzip gets a realistic ratio).
std::unique_ptr<SharedImageSet> ctLikeVolume()
{
    ImageDescriptor d(PixelType::Int16, 512, 512, 400);
    d.setSpacing(Eigen::Vector3d(0.7, 0.7, 1.0), true);
    auto mem = TypedImage<int16_t>::uninitialized(d);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    int16_t *p = mem->pointer();
    for (int z = 0; z < 400; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) {
                const double dx = (x - 256) / 200.0, dy = (y - 256) / 160.0;
                const bool body = dx * dx + dy * dy < 1.0;
                const double tissue = 40 + 30 * std::sin(x * 0.05) * std::cos(y * 0.04 + z * 0.02);
                *p++ = int16_t(body ? tissue + noise(rng) : -1000 + noise(rng) / 4);
            }
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->get(0)->setShiftScale(1024.0, 1.0);
    return set;
}

std::string writeNifti(SharedImageSet &set, const std::string &name)
{
    const std::string path = (folder() / name).string();
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path);
    writer.compute();
    if (writer.status() != 0)
        std::abort();
    return path;
}

const std::string &volumePath(bool compressed)
{
    static std::string plain, gz;
    if (plain.empty()) {
        auto set = ctLikeVolume();
        plain = writeNifti(*set, "ct.nii");
        gz = writeNifti(*set, "ct.nii.gz");
    }
    return compressed ? gz : plain;
}

void loadNifti(benchmark::State &state, const std::string &path)
{
    NiftiIoAlgorithm loader;
    loader.setLocation(path);
    loader.compute();
    if (loader.status() != 0)
        state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loader.takeOutput());
}

void reportFile(benchmark::State &state, const std::string &path)
{
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
}

void BM_LoadOurs(benchmark::State &state)
{
    const std::string &path = volumePath(state.range(0) != 0);
    for (auto _ : state)
        loadNifti(state, path);
    reportFile(state, path);
}

void BM_LoadItkReader(benchmark::State &state)
{
    const std::string &path = volumePath(state.range(0) != 0);
    for (auto _ : state) {
        if (itkReadInt16Volume(path) != size_t(512) * 512 * 400)
            state.SkipWithError("ITK load failed");
    }
    reportFile(state, path);
}

/// nibabel as a user runs it: one Python process that loads the voxels into memory.
void BM_LoadNibabelProcess(benchmark::State &state)
{
    const std::string &path = volumePath(state.range(0) != 0);
    const std::string command
        = "/usr/bin/python3 -c 'import sys, numpy as np, nibabel as nib; "
          "a = np.asanyarray(nib.load(sys.argv[1]).dataobj); assert a.size == 512*512*400' "
          + path;
    if (std::system("/usr/bin/python3 -c 'import nibabel' 2>/dev/null") != 0) {
        state.SkipWithError("python3 with nibabel is not available");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("nibabel load failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    reportFile(state, path);
}

/// Saving the CT volume: .nii.gz against .nii, the floor set by writing the bytes. With the
/// second argument the file goes to a memory-backed folder (/dev/shm), where neither the disk
/// nor the final sync costs anything: what remains is compressing and copying.
void BM_SaveOurs(benchmark::State &state)
{
    static const std::unique_ptr<SharedImageSet> set = ctLikeVolume();
    const bool gz = state.range(0) != 0;
    const bool inMemory = state.range(1) != 0;
    std::string name = gz ? "save.nii.gz" : "save.nii";
    if (inMemory) {
        const fs::path shm = "/dev/shm";
        if (!fs::is_directory(shm)) {
            state.SkipWithError("no memory-backed folder");
            return;
        }
        name = (shm / ("qvx-bench-" + std::to_string(getpid()) + "-" + name)).string();
    }
    // CPU time of all threads, which the machine's load does not inflate: the wall time on
    // eight idle cores is about a eighth of it plus the sync.
    const auto processCpuMs = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
               + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    };
    const double cpuBefore = processCpuMs();
    for (auto _ : state)
        writeNifti(*set, name);
    state.counters["all_threads_cpu_ms"]
        = (processCpuMs() - cpuBefore) / double(state.iterations());
    const std::string written = inMemory ? name : (folder() / name).string();
    reportFile(state, written);
    if (inMemory)
        fs::remove(written);
}

size_t residentMiB()
{
    return Testing::residentBytes() >> 20;
}

/// Memory held before a dataset is loaded, while it is, and after it is closed: a 512×512×600
/// volume (300 MiB, beyond the allocator's reuse bound; argument 0) or 300 frames of 1 MiB
/// (from the heap; argument 1), each frame followed by a small object that stays, as the
/// records around a dataset do.
void BM_MemoryAfterClose(benchmark::State &state)
{
    const bool frames = state.range(0) != 0;
    // A freed buffer just below 2 MiB raises the C library's threshold for direct mappings, as
    // in any application that has run for a while, so the frames come from the heap proper.
    MemImage::createUninitialized(ImageDescriptor(PixelType::UInt8, 2047, 1024)).reset();
    size_t before = 0, loaded = 0, closed = 0;
    for (auto _ : state) {
        before = residentMiB();
        std::vector<std::unique_ptr<MemImage>> images;
        std::vector<std::unique_ptr<char[]>> others;
        for (int i = 0; i < (frames ? 300 : 1); ++i) {
            images.push_back(frames ? MemImage::createUninitialized(
                                 ImageDescriptor(PixelType::UInt8, 1024, 1000))
                                    : MemImage::createUninitialized(
                                        ImageDescriptor(PixelType::Int16, 512, 512, 600)));
            std::memset(images.back()->rawPointer(), 1, images.back()->byteSize());
            others.push_back(std::make_unique<char[]>(64));
        }
        loaded = residentMiB();
        images.clear();
        closed = residentMiB();
    }
    state.counters["before_MiB"] = double(before);
    state.counters["loaded_MiB"] = double(loaded);
    state.counters["closed_MiB"] = double(closed);
}

SharedImageSet &labelMap()
{
    static auto set = BenchFixtures::makeBlobLabelMap();
    return *set;
}

void BM_LabelsSave(benchmark::State &state)
{
    const bool qvf = state.range(0) == 0;
    const std::string path = (folder() / (qvf ? "labels.qvf" : "labels.nii.gz")).string();
    for (auto _ : state) {
        bool ok;
        if (qvf) {
            QuarvexFile file(path);
            ok = file.save({&labelMap()});
        } else {
            NiftiIoAlgorithm writer(DataList{&labelMap()});
            writer.setLocation(path);
            writer.compute();
            ok = writer.status() == 0;
        }
        if (!ok)
            state.SkipWithError("save failed");
    }
    reportFile(state, path);
}

void BM_LabelsLoad(benchmark::State &state)
{
    const bool qvf = state.range(0) == 0;
    const std::string path = (folder() / (qvf ? "labels.qvf" : "labels.nii.gz")).string();
    if (!fs::exists(path)) {
        state.SkipWithError("run the save benchmark first");
        return;
    }
    for (auto _ : state) {
        if (qvf) {
            QuarvexFile file(path);
            auto loaded = file.load();
            if (!loaded)
                state.SkipWithError("load failed");
        } else {
            loadNifti(state, path);
        }
    }
    reportFile(state, path);
}

/// A 512 x 512 x 400 series, one file per slice, written by the DICOM test fixtures.
const std::string &dicomFolder()
{
    static const std::string path = [] {
        const std::string dir = (folder() / "dicom").string();
        fs::create_directories(dir);
        Testing::DicomFixtures::SeriesLayout layout;
        layout.columns = 512;
        layout.rows = 512;
        layout.slices = 400;
        Testing::DicomFixtures::writeSeries(dir, layout);
        return dir;
    }();
    return path;
}

/// The real values (rescale applied) of a loaded series, as dicomChecksumStep sums them.
template <class T> unsigned long long realChecksum(const SharedImage &image)
{
    const auto *typed = image.mem()->as<T>();
    if (!typed)
        return 0;
    const ImageDescriptor &d = typed->descriptor();
    const T *values = typed->pointer();
    unsigned long long hash = kDicomChecksumSeed;
    for (size_t i = 0; i < typed->elements(); ++i)
        hash = dicomChecksumStep(hash, int(std::lround(double(values[i]) / d.scale - d.shift)));
    return hash;
}

std::vector<std::unique_ptr<SharedImageSet>> loadDicomOurs()
{
    DicomLoader loader(dicomFolder());
    return loader.loadImages();
}

/// Both readers give the same voxels (checked once, outside the timing).
bool dicomChecksumsAgree()
{
    static const bool agree = [] {
        unsigned long long theirs = 0;
        if (itkReadDicomSeries(dicomFolder(), theirs) != size_t(512) * 512 * 400)
            return false;
        const auto sets = loadDicomOurs();
        if (sets.size() != 1)
            return false;
        const SharedImage &image = *sets.front()->get(0);
        unsigned long long ours = 0;
        switch (image.descriptor().pixelType) {
        case PixelType::UInt16:
            ours = realChecksum<uint16_t>(image);
            break;
        case PixelType::Int16:
            ours = realChecksum<int16_t>(image);
            break;
        default:
            break;
        }
        std::fprintf(stderr, "DICOM voxel checksums: ours %016llx, ITK %016llx\n", ours, theirs);
        return ours == theirs;
    }();
    return agree;
}

/// Folder to volume: listing, parsing every file, sorting the slices and decoding the pixels.
void BM_DicomSeriesOurs(benchmark::State &state)
{
    if (!dicomChecksumsAgree()) {
        state.SkipWithError("the voxels differ from ITK's");
        return;
    }
    for (auto _ : state) {
        if (loadDicomOurs().size() != 1)
            state.SkipWithError("load failed");
    }
}

void BM_DicomSeriesItkGdcm(benchmark::State &state)
{
    if (!dicomChecksumsAgree()) {
        state.SkipWithError("the voxels differ from ITK's");
        return;
    }
    for (auto _ : state) {
        unsigned long long checksum = 0;
        if (itkReadDicomSeries(dicomFolder(), checksum) != size_t(512) * 512 * 400)
            state.SkipWithError("ITK load failed");
    }
}

}  // namespace

// Argument 1 = .nii.gz, 0 = .nii.
BENCHMARK(BM_LoadOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadItkReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadNibabelProcess)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
// Arguments: .nii.gz (1) or .nii (0); to /dev/shm (1) or the temporary folder (0).
BENCHMARK(BM_SaveOurs)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"gz", "shm"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Argument 0 = one large volume, 1 = many small frames.
BENCHMARK(BM_MemoryAfterClose)->Arg(0)->Arg(1)->Iterations(1);
// Argument 0 = qvf, 1 = .nii.gz.
BENCHMARK(BM_LabelsSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LabelsLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// A 400-file series of 512 x 512 slices against ITK's series reader, in the same run.
BENCHMARK(BM_DicomSeriesOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DicomSeriesItkGdcm)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
