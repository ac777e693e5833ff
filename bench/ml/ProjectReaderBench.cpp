// The project data reader producing training items:
// - BM_ReaderItems/threads:N: N readers (one per thread, as a training pipeline runs its loader
//   workers), each delivering all 100 datasets of a local project: 128^3 int16 CT-like volumes
//   with one label map each, mapped through one label. items_per_second counts every thread's
//   items.
// The project is written once into a temporary folder (about 600 MB) before the first run.
#include "dataset/DataDescriptor.h"
#include "io/ImportEntry.h"
#include "ml/VindraProjectDataReader.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QString>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

using namespace Quarvex;

namespace {

// Measures how fast training items come out of a local project. ReaderProject writes 100 synthetic
// volumes, imports them, saves a label map for each and then writes the project file; its
// configuration() tells a reader where the folder is and which label to map. main builds this one
// project before a benchmark starts, and each benchmark thread then puts a reader of its own on
// it.
constexpr int kSize = 128;
constexpr int kDatasets = 100;

// The values lie between -200 and 999, and the seed shifts them so that the datasets differ. The
// largest sum is 889 + 381 + 127 + 99 = 1496, which wraps to 296 and is stored as 96.
std::unique_ptr<SharedImageSet> ctVolume(int seed)
{
    ImageDescriptor d(PixelType::Int16, kSize, kSize, kSize);
    auto pixels = TypedImage<int16_t>::zeros(d);
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels->at(x, y, z) = int16_t((x * 7 + y * 3 + z + seed) % 1200 - 200);
    return std::make_unique<SharedImageSet>(std::move(pixels));
}

void writeNifti(SharedImageSet &set, const std::string &path)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path);
    writer.compute();
    // A failed write is seen only in status(), so it is checked here, before the import meets a
    // missing file.
    if (writer.status() != 0)
        throw std::runtime_error("Could not write " + path);
}

/// A project of kDatasets volumes, each with a label map of two labels in layer "Organs".
class ReaderProject
{
public:
    // The steps build on each other, and a failed check throws, so no benchmark runs on a
    // half-made project.
    ReaderProject()
    {
        // The source files need their directory only during this constructor; the project's own
        // folder is a member and lives as long as the object.
        Testing::TemporaryDirectory sources("qvx-reader-bench-src");
        std::vector<Import::Entry> entries;
        for (int i = 0; i < kDatasets; ++i) {
            const std::string path = sources.file("ct" + std::to_string(i) + ".nii");
            writeNifti(*ctVolume(i), path);
            Import::Entry entry;
            entry.path = QString::fromStdString(path);
            entry.name = "ct" + std::to_string(i);
            entries.push_back(entry);
        }
        std::vector<ProjectLayers::PixelwiseLabelType> labels(2);
        labels[0].name = QStringLiteral("Liver");
        labels[0].value = 1;
        labels[1].name = QStringLiteral("Lesion");
        labels[1].value = 2;
        const QString folder = QString::fromStdString(m_folder.path());
        auto project = Testing::SampleProjectBuilder(folder)
                           .projectType(ProjectType::PixelwiseSegmentation)
                           .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"), labels)
                           .build();
        // A partial import would leave fewer items per pass than the benchmark is meant to
        // deliver.
        if (project->import(entries, true, LayersToModify::All, nullptr).importedDatasets
            != kDatasets)
            throw std::runtime_error("Could not import the benchmark volumes");
        for (const auto &descriptor : project->descriptors()) {
            auto image = descriptor->loadImage(nullptr);
            auto labelMap = Seg::createCompatibleLabelMap(*image);
            // The cast is unchecked and relies on the compatible label map having uint8 voxels.
            auto &mem = static_cast<TypedImage<uint8_t> &>(*labelMap->get()->mem());
            // Label 1 takes x from 41 to 79 and wins over label 2, which takes y from 101 on
            // elsewhere: (50, 110, z) becomes 1, (10, 110, z) becomes 2 and (10, 50, z) stays 0.
            for (int z = 0; z < kSize; ++z)
                for (int y = 0; y < kSize; ++y)
                    for (int x = 0; x < kSize; ++x)
                        mem.at(x, y, z) = uint8_t(x > 40 && x < 80 ? 1 : (y > 100 ? 2 : 0));
            // The voxels were written directly into the memory, so the image has to be told before
            // it is saved.
            labelMap->get()->setDirtyMem();
            if (!descriptor->pixelwise(0)->saveLabelMap(*labelMap, true, "", nullptr))
                throw std::runtime_error("Could not write a label map");
        }
        ProjectHelpers::ProjectDB content;
        project->configuration(&content.project);
        if (!ProjectHelpers::writeProjectDB(folder, std::move(content)))
            throw std::runtime_error("Could not write the project file");
    }

    // Only "Liver" is mapped, to "1"; "Lesion" is in the label maps but not in the configuration.
    Properties configuration() const
    {
        Properties p("reader");
        p.setParam("path", m_folder.path());
        p.addSubProperties("layers")->addSubProperties("Organs")->setParam("Liver",
                                                                           std::string("1"));
        return p;
    }

private:
    Testing::TemporaryDirectory m_folder{"qvx-reader-bench"};
};

const ReaderProject &readerProject()
{
    // Built on the first call, which main makes, so the benchmark threads find it finished and its
    // cost stays out of the timing.
    static const ReaderProject project;
    return project;
}

void BM_ReaderItems(benchmark::State &state)
{
    const Properties configuration = readerProject().configuration();
    ML::VindraProjectDataReader reader(configuration);
    int64_t items = 0;
    for (auto _ : state) {
        // next() has run to its end after a pass, so without the reset a second iteration would
        // deliver nothing.
        reader.reset();
        while (auto item = reader.next()) {
            benchmark::DoNotOptimize(item);
            ++items;
        }
    }
    // Each thread reports its own count and the library adds them up: one iteration on 8 threads
    // gives 800 items.
    state.SetItemsProcessed(items);
}
BENCHMARK(BM_ReaderItems)->Threads(1)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // The environment has to exist before the project is built, which is why main is written out
    // here.
    Testing::ScopedTestEnvironment environment;
    readerProject();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
