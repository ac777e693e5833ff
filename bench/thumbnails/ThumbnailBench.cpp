// Thumbnails of one dataset as a save writes them: the 400-pixel image thumbnail and one
// 200-pixel thumbnail per label-map layer, for a 512×512×400 CT with two layers.
#include "LabelMapFixture.h"
#include "io/Thumbnail.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <QString>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using namespace Quarvex;

/// int16 CT-like volume, 0.8 × 0.8 × 1.5 mm: a body of soft tissue in air with a bony ring.
std::unique_ptr<SharedImageSet> makeCt()
{
    const int w = 512, h = 512, s = 400;
    auto mem = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, w, h, s));
    ImageDescriptor d = mem->descriptor();
    d.spacing = {0.8, 0.8, 1.5};
    mem->setDescriptor(d);
    int16_t *p = mem->pointer();
    for (int z = 0; z < s; ++z) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double r2 = (x - 256.0) * (x - 256.0) + (y - 256.0) * (y - 256.0);
                int16_t v = -1000;
                if (r2 < 200.0 * 200.0)
                    v = int16_t(40 + (x * 7 + y * 13 + z * 3) % 60);
                if (r2 > 170.0 * 170.0 && r2 < 185.0 * 185.0)
                    v = 1200;
                p[(size_t(z) * h + size_t(y)) * w + size_t(x)] = v;
            }
        }
    }
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setModality(Modality::CT);
    return set;
}

struct Dataset
{
    std::unique_ptr<SharedImageSet> image = makeCt();
    std::unique_ptr<SharedImageSet> layer1 = BenchFixtures::makeBlobLabelMap(512, 512, 400, 6);
    std::unique_ptr<SharedImageSet> layer2 = BenchFixtures::makeBlobLabelMap(512, 512, 400, 3);
};

Dataset &dataset()
{
    static Dataset data;
    return data;
}

/// Without a window the renderer scans the frame's value range; with one (as after the viewer
/// set the windowing) it reads only the pixels it shows.
void setWindowed(bool windowed)
{
    SharedImageSet &image = *dataset().image;
    if (!windowed) {
        image.components().erase<DisplayOptions2d>();
        return;
    }
    auto *options = image.components().getOrCreate<DisplayOptions2d>();
    options->setWindow(400);
    options->setLevel(40);
}

void BM_ImageThumbnail400(benchmark::State &state)
{
    setWindowed(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(IO::generateThumbnail(*dataset().image, 400));
}

void BM_LabelThumbnail200(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(IO::generateThumbnail(*dataset().layer1, 200));
}

/// Everything one dataset save renders; with range(1) also the PNG files it writes.
void BM_PerDataset(benchmark::State &state)
{
    setWindowed(state.range(0) != 0);
    const bool save = state.range(1) != 0;
    const std::string folder
        = Filesystem::tempDirectory().string() + "/thumb-bench-" + std::to_string(getpid());
    const QString base = QString::fromStdString(folder);
    for (auto _ : state) {
        const auto image = IO::generateThumbnail(*dataset().image, 400);
        const auto labels1 = IO::generateThumbnail(*dataset().layer1, 200);
        const auto labels2 = IO::generateThumbnail(*dataset().layer2, 200);
        if (save) {
            const bool ok = image->save(base + "-d.png", "png")
                            && labels1->save(base + "-l1.png", "png")
                            && labels2->save(base + "-l2.png", "png");
            if (!ok)
                state.SkipWithError("png save failed");
        }
    }
    if (save) {
        for (const char *suffix : {"-d.png", "-l1.png", "-l2.png"})
            std::remove((folder + suffix).c_str());
    }
}

BENCHMARK(BM_ImageThumbnail400)->ArgName("windowed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelThumbnail200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerDataset)
    ->ArgNames({"windowed", "png"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
