// The contour tool's heavy steps.
//
// - BM_WriteFrame: 255 closed contours (splines of 8 points, radius 20 to 40 px, overlapping)
//   rasterised into one 1024 x 1024 frame of a label map, as accepting a contour rewrites its
//   frame, without and with a locked label. Aim: under 5 ms.
// - BM_InstanceImageInitialisation: the per-frame index image of 100 frames of 256 x 256 with
//   20 contours each, computed on its worker from the request to the last frame done.
// - BM_Propagation: hand-drawn key contours on frames 0 and 11 of a sequence of 64 x 64
//   frames, propagated over the 10 frames between them (spline sampling, deformable matching,
//   the new contours written into the frames).
// - BM_SmartSplineClick / BM_SmartSplineMove: placing a smart spline around a disc of radius 300
//   on a 1024 x 1024 frame, a click every 40 px of the rim: a click (the edge under it and the
//   path along the edge from the last point), and the mouse moving after it (the first move
//   searches paths from the new point as far as the mouse, later ones mostly walk one back;
//   far across a flat area the search covers most of its window). Aim: a few ms.
#include "tools/contour/ContourRaster.h"
#include "tools/contour/ContourToolScene.h"
#include "tools/contour/InstanceImage.h"

#include <Quarvex/Views/AnnotationManipulators.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace Quarvex;

Seg::Contour blob(const SharedImageSet &image, int frame, double cx, double cy, double r, int label)
{
    Seg::Contour c;
    c.frame = frame;
    c.label = label;
    c.type = Seg::Contour::Type::ClosedSpline;
    for (int i = 0; i < 8; ++i) {
        const double a = 2.0 * M_PI * i / 8;
        c.points.push_back(image.get(frame)->pixelToWorld(
            {cx + r * std::cos(a), cy + r * (0.8 + 0.2 * (i % 2)) * std::sin(a), 0.0}));
    }
    return c;
}

std::vector<Seg::Contour> scattered(const SharedImageSet &image, int frame, int count, int size,
                                    unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(40.0, size - 40.0), radius(20.0, 40.0);
    std::vector<Seg::Contour> out;
    for (int i = 0; i < count; ++i)
        out.push_back(
            blob(image, frame, position(random), position(random), radius(random), 1 + i % 250));
    return out;
}

void BM_WriteFrame(benchmark::State &state)
{
    Testing::ContourScene scene(1, 1024, 1024);
    const std::vector<Seg::Contour> contours = scattered(scene.image(), 0, 255, 1024, 7);
    // With a locked label the frame is merged apart and then spares the locked voxels.
    std::array<bool, 256> locked{};
    locked[255] = state.range(0) != 0;
    for (auto _ : state)
        ContourRaster::writeFrame(scene.labelMap(), 0, contours, scene.image(), locked);
    state.SetLabel(state.range(0) ? "255 contours, 1024 x 1024, a label locked"
                                  : "255 contours, 1024 x 1024");
}
BENCHMARK(BM_WriteFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstanceImageInitialisation(benchmark::State &state)
{
    Testing::ContourScene scene(100, 256, 256);
    for (int f = 0; f < 100; ++f)
        for (const Seg::Contour &c : scattered(scene.image(), f, 20, 256, unsigned(f)))
            scene.storage().add(c);
    Contouring::InstanceImage instances(nullptr);
    instances.dataSetChanged(scene.dataSet.get(), false);
    for (auto _ : state) {
        instances.launchInitialization();
        instances.waitUntilComplete();
    }
    state.SetLabel("100 frames of 256 x 256, 20 contours each");
}
BENCHMARK(BM_InstanceImageInitialisation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Propagation(benchmark::State &state)
{
    Testing::ContourToolScene scene(12);
    DrawContourLogic &logic = *scene.logic;
    scene.storage().add([&] {
        Seg::Contour c = blob(scene.image(), 0, 20, 20, 12, 1);
        c.name = "A 1";
        c.creationMode = Seg::Contour::Manual;
        return c;
    }());
    scene.storage().add([&] {
        Seg::Contour c = blob(scene.image(), 11, 40, 40, 16, 1);
        c.name = "A 1";
        c.creationMode = Seg::Contour::Manual;
        return c;
    }());
    scene.showFrame(11);
    logic.direction.setValue(1);
    for (auto _ : state)
        logic.propagateContours();
    state.SetLabel("10 frames of 64 x 64 between two key frames");
}
BENCHMARK(BM_Propagation)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A frame of 1024 x 1024 with a bright disc of radius 300 in the middle, and an axial view.
struct SmartSplineScene
{
    SmartSplineScene()
    {
        ImageDescriptor d(PixelType::UInt8, 1024, 1024, 1);
        auto pixels = TypedImage<uint8_t>::zeros(d);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                pixels->at(x, y, 0) = std::hypot(x - 512.0, y - 512.0) <= 300.0 ? 200 : 30;
        frame = std::make_shared<SharedImage>(std::move(pixels));
        view.glSliceView().setViewportSize(800, 800);
        spline.setClosed(true);
    }
    /// A point beside the rim, `step` clicks of 40 px along it.
    Eigen::Vector3d beside(int step) const
    {
        const double a = step * 40.0 / 300.0;
        return frame->pixelToWorld({512 + 303 * std::cos(a), 512 + 303 * std::sin(a), 0.0});
    }
    std::shared_ptr<SharedImage> frame;
    GUI::SliceView view{"Axial", Slice::Axial, true};
    GlSmartSpline spline;
};

void BM_SmartSplineClick(benchmark::State &state)
{
    SmartSplineScene scene;
    SmartSplineManipulator smart(scene.spline, scene.frame);
    int step = 0;
    for (auto _ : state) {
        smart.press(scene.beside(step), GUI::InputEvent::Left, 0, scene.view.glView());
        ++step;
    }
    state.SetLabel("1024 x 1024, a click every 40 px of the rim");
}
BENCHMARK(BM_SmartSplineClick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmartSplineMove(benchmark::State &state)
{
    SmartSplineScene scene;
    SmartSplineManipulator smart(scene.spline, scene.frame);
    smart.press(scene.beside(0), GUI::InputEvent::Left, 0, scene.view.glView());
    // 0: later moves near the rim; 1: the first move after a click; 2: the first move after a
    // click, far across the flat inside (the search covers most of its window).
    const int kind = int(state.range(0));
    int i = 0;
    for (auto _ : state) {
        if (kind > 0) {
            // A new last point each time: the paths from it are found again.
            state.PauseTiming();
            smart.press(scene.beside(++i), GUI::InputEvent::Left, 0, scene.view.glView());
            state.ResumeTiming();
        }
        const double a = (i * 40.0 + 20.0 + (i % 7)) / 300.0, r = kind == 2 ? 180 : 297;
        smart.move(scene.frame->pixelToWorld({512 + r * std::cos(a), 512 + r * std::sin(a), 0}), 0,
                   0, scene.view.glView());
        if (kind == 0)
            ++i;
    }
    state.SetLabel(kind == 0   ? "1024 x 1024, later moves"
                   : kind == 1 ? "1024 x 1024, first move after a click"
                               : "1024 x 1024, first move after a click, 120 px inside");
}
BENCHMARK(BM_SmartSplineMove)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
