// The export of a project's volumes with their label maps, cropped to a region of interest and
// written as compressed NIfTI, against a Python script with nibabel that does the same work on
// the same files (load image and labels, crop, write .nii.gz) in the same run.
//
// Size: kDatasets volumes of kSize^3 int16 with a label map each (set by the environment
// variables EXPORT_BENCH_DATASETS and EXPORT_BENCH_SIZE, 12 and 192 unless set), cropped by
// kMargin voxels on every side. The per-dataset time and the share of each phase of the export
// (load and prepare, crop, write) are reported as counters.
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "export/ExportRun.h"
#include "io/ImageFormats.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDir>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Quarvex;

int setting(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

const int kDatasets = setting("EXPORT_BENCH_DATASETS", 12);
const int kSize = setting("EXPORT_BENCH_SIZE", 192);
constexpr int kMargin = 16;

QString scratch(const std::string &name)
{
    return QString::fromStdString(Filesystem::tempDirectory().string() + "/export-bench-"
                                  + std::to_string(getpid()) + "/" + name);
}

void writeNifti(SharedImageSet &set, const QString &path)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path.toStdString());
    writer.compute();
}

/// A CT-like volume (body at 40, a bright ball, noise) and its label map (the ball as 1).
std::pair<std::unique_ptr<SharedImageSet>, std::unique_ptr<SharedImageSet>> volume(int index)
{
    ImageDescriptor d(PixelType::Int16, kSize, kSize, kSize);
    d.setSpacing({0.8, 0.8, 1.0}, true);
    auto pixels = TypedImage<int16_t>::zeros(d);
    auto labels
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kSize, kSize, kSize));
    const double c = kSize / 2.0 + index % 5, r = kSize / 5.0;
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double dx = x - c, dy = y - c, dz = z - c;
                const bool ball = dx * dx + dy * dy + dz * dz < r * r;
                pixels->at(x, y, z) = int16_t((ball ? 300 : 40) + (x * 7 + y * 13 + z) % 23);
                labels->at(x, y, z) = ball ? 1 : 0;
            }
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    auto labelMap = std::make_unique<SharedImageSet>(std::move(labels));
    labelMap->get()->setSpacing(d.spacing, true);
    labelMap->setModality(Data::Modality::Label);
    return {std::move(image), std::move(labelMap)};
}

/// The project (images imported, label maps stored) and the same data as NIfTI files.
struct Fixture
{
    QString sources = scratch("sources");
    std::unique_ptr<Project> project;

    Fixture()
    {
        QDir().mkpath(sources);
        std::vector<Import::Entry> entries;
        std::map<QString, std::unique_ptr<SharedImageSet>> labelMaps;
        for (int i = 0; i < kDatasets; ++i) {
            auto [image, labels] = volume(i);
            const QString name = QStringLiteral("case%1").arg(i, 3, 10, QLatin1Char('0'));
            writeNifti(*image, sources + "/" + name + ".nii.gz");
            writeNifti(*labels, sources + "/" + name + "-labels.nii.gz");
            labelMaps[name] = std::move(labels);
            Import::Entry entry;
            entry.path = sources + "/" + name + ".nii.gz";
            entry.name = name.toStdString();
            entries.push_back(entry);
        }
        project = Testing::SampleProjectBuilder(scratch("project"))
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer("Organs", "organs", "Liver")
                      .build();
        project->import(entries, false, LayersToModify::All, nullptr);
        for (const auto &descriptor : project->descriptors()) {
            auto image = descriptor->loadImage(nullptr);
            SharedImageSet &labels = *labelMaps.at(descriptor->name());
            Seg::ensureCompatibleLabelMap(*image, labels);
            descriptor->pixelwise(0)->saveLabelMap(labels, true, "", nullptr);
            DataDescriptor::WriteBack(*descriptor)
                .setRoi(Eigen::Vector3i::Constant(kMargin), Eigen::Vector3i::Constant(kMargin));
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

/// Time spent in each of the export's five steps per dataset, taken from its progress.
class PhaseClock final : public Progress
{
public:
    std::array<double, 5> seconds{};

protected:
    void onTaskUpdated(Task *task) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_started)
            seconds[size_t(m_phase)] += std::chrono::duration<double>(now - m_last).count();
        m_started = true;
        m_last = now;
        m_phase = task->currentStep() % 5;
    }

private:
    bool m_started = false;
    int m_phase = 0;
    std::chrono::steady_clock::time_point m_last;
};

void BM_ExportCroppedNiftiCompressed(benchmark::State &state)
{
    Fixture &f = fixture();
    Export::ExportOptions options;
    for (const IO::OutputFormat &row : IO::outputFormats())
        if (row.name == QLatin1String("NIFTI Compressed"))
            options.imageFormat = &row;
    options.outputFolder = scratch("ours");
    options.exportOnlyROI = true;
    options.useDatasetNameAsFilename = true;
    options.labelEncoding.pixelwise = {{{0, 1}}};
    options.labelEncoding.activeExportType = {Export::LabelMapLayer, 0};
    PhaseClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(options.outputFolder).removeRecursively();
        QDir().mkpath(options.outputFolder);
        state.ResumeTiming();
        const auto result = Export::exportData(*f.project, nullptr, options, &clock);
        if (!result.success || result.exportedCount != kDatasets)
            state.SkipWithError("the export did not write every dataset");
    }
    double total = 0;
    for (double s : clock.seconds)
        total += s;
    state.counters["datasets"] = kDatasets;
    state.counters["size"] = kSize;
    state.counters["s_per_dataset"] = total / (double(state.iterations()) * kDatasets);
    // Steps 0 load the image and labels and prepare them, 2 keep frames and crop, 4 write.
    state.counters["load_share"] = clock.seconds[0] / total;
    state.counters["crop_share"] = (clock.seconds[1] + clock.seconds[2] + clock.seconds[3]) / total;
    state.counters["write_share"] = clock.seconds[4] / total;
}
BENCHMARK(BM_ExportCroppedNiftiCompressed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

const char *kNibabelScript = R"(
import os, sys, numpy, nibabel
source, target, margin = sys.argv[1], sys.argv[2], int(sys.argv[3])
for name in sorted(os.listdir(source)):
    img = nibabel.load(os.path.join(source, name))
    data = numpy.asanyarray(img.dataobj)
    crop = data[margin:-margin, margin:-margin, margin:-margin]
    affine = img.affine.copy()
    affine[:3, 3] = img.affine[:3, :3] @ numpy.array([margin] * 3) + img.affine[:3, 3]
    nibabel.save(nibabel.Nifti1Image(crop, affine, img.header), os.path.join(target, name))
)";

void BM_NibabelReference(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString target = scratch("nibabel");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        state.ResumeTiming();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(kNibabelScript), f.sources, target,
                      QString::number(kMargin)});
        if (!python.waitForFinished(-1) || python.exitCode() != 0)
            state.SkipWithError(python.readAllStandardError().toStdString().c_str());
    }
    state.counters["datasets"] = kDatasets;
}
BENCHMARK(BM_NibabelReference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
