// Geometric annotations on the annotation page. A 256 x 256 x 128 volume (1 mm voxels) with
// 10,000 landmarks and 1,000 boxes (5 to 20 mm) spread through it, all in one frame, as the
// project's annotation layer holds them; or the same counts on a single 256 x 256 image, where
// every one lies on the shown plane.
//
// - BM_SliceViewRepaint: one slice view (the axial view maximised, 1280 x 800) repainted by the
//   page, OpenGL or raster; argument 2 is the reference, the same view without annotations. The
//   time is the frame's as the page measures it; cpu_ms_all_threads adds up the work of every
//   thread, which on a machine busy with other work shows what the frame costs.
// - BM_RendererDraw: only the three renderers drawing that view into a draw log.
// - BM_Pick: what lies under the mouse (landmark, box and line rules) at a point of the slice.
//
// With GEOMETRIC_BENCH_DUMP=<folder> each repaint case first saves the view as drawn from cold
// and from kept label pictures (<gl>-<reference>-<slices>-{cold,warm}.png), to compare the
// pixels of two builds.
#include "tools/geometric/AnnotationPicking.h"
#include "views/annotation/AnnotationRenderers.h"
#include "views/annotation/GeometricAnnotationRenderers.h"
#include "views/annotation/ui/CrowdedAnnotationScene.h"
#include "views/annotation/ui/PageRenderers.h"

#include <Quarvex/Views/DrawLog.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace {

using namespace Quarvex;

constexpr int kDepth = 128;

/// CPU time of the whole process so far, in milliseconds.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/// The benchmark's scene: 10,000 landmarks and 1,000 boxes through a 256 x 256 image of
/// `slices` slices, in a 1280 x 800 view.
struct Scene : Testing::CrowdedAnnotationScene
{
    Scene(int slices, bool withAnnotations, bool raster)
        : CrowdedAnnotationScene(setup(slices, raster), withAnnotations)
    {
    }
    static Testing::CrowdedSceneSetup setup(int slices, bool raster)
    {
        Testing::CrowdedSceneSetup s;
        s.slices = slices;
        s.raster = raster;
        return s;
    }
};

/// Arguments: 0 OpenGL, 1 raster; 0 annotations, 1 none (the reference); slices.
void BM_SliceViewRepaint(benchmark::State &state)
{
    Scene scene(int(state.range(2)), state.range(1) == 0, state.range(0) == 1);
    if (!scene.ready)
        return state.SkipWithError("window not exposed");
    GUI::QtDisplayWidget &widget = *scene.page->displayWidget();
    auto &slice = static_cast<GUI::SliceView &>(*scene.view).glSliceView();
    if (const char *dump = std::getenv("GEOMETRIC_BENCH_DUMP")) {
        const QString name = QString("%1/%2-%3-%4")
                                 .arg(dump)
                                 .arg(state.range(0))
                                 .arg(state.range(1))
                                 .arg(state.range(2));
        widget.grabFramebuffer().save(name + "-cold.png");
        widget.repaintNow();
        widget.repaintNow();
        widget.grabFramebuffer().save(name + "-warm.png");
    }
    double cpu = 0.0;
    for (auto _ : state) {
        slice.setZoom(slice.zoom() * 1.0001);
        const double before = processCpuMs();
        widget.repaintNow();
        cpu += processCpuMs() - before;
        state.SetIterationTime(widget.lastFrameMs() / 1000.0);
    }
    // The frame's work on every thread of the process (the painter's bands, the slice's rows,
    // the OpenGL driver's own threads): what the time would be on one free core.
    state.counters["cpu_ms_all_threads"] = cpu / double(state.iterations());
    state.SetLabel(std::string(widget.usesOpenGL() ? "OpenGL" : "raster")
                   + (state.range(1) == 0 ? ", annotations" : ", no annotations (reference)")
                   + (state.range(2) == 1 ? ", 2D image" : ", volume"));
}
BENCHMARK(BM_SliceViewRepaint)
    ->ArgsProduct({{0, 1}, {0, 1}, {kDepth, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// The renderers alone: the landmarks, boxes and lines drawing the slice view into a log.
void BM_RendererDraw(benchmark::State &state)
{
    Scene scene(int(state.range(0)), true, true);
    if (!scene.ready)
        return state.SkipWithError("window not exposed");
    const GlView &view = scene.view->glView();
    GlLandmarks &landmarks = Testing::pageRenderer<GlLandmarks>(*scene.page);
    GlBoundingBoxes &boxes = Testing::pageRenderer<GlBoundingBoxes>(*scene.page);
    GlLineMeasurements &lines = Testing::pageRenderer<GlLineMeasurements>(*scene.page);
    std::size_t items = 0;
    for (auto _ : state) {
        GL::DrawLog log;
        GL::DrawPass &pass = log.beginPass({});
        GL::RecordingBackend backend(pass);
        GL::BackendScope scope(backend);
        landmarks.draw(view);
        boxes.draw(view);
        lines.draw(view);
        items = pass.items.size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = double(items);
    state.SetLabel(state.range(0) == 1 ? "2D image" : "volume");
}
BENCHMARK(BM_RendererDraw)->Arg(kDepth)->Arg(1)->Unit(benchmark::kMillisecond);

/// The mouse over the slice: the landmark, box and line under it, as each mouse event asks.
void BM_Pick(benchmark::State &state)
{
    Scene scene(int(state.range(0)), true, true);
    if (!scene.ready)
        return state.SkipWithError("window not exposed");
    const GlView &view = scene.view->glView();
    const DataSet &dataSet = *scene.project->currentDataSet();
    const auto &frame = dataSet.geometricAnnotations()->data()[0];
    const Image &image = *dataSet.image()->img();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> px(0, 1280), py(0, 800);
    std::size_t found = 0;
    for (auto _ : state) {
        const Eigen::Vector3d mouse = view.viewState().unproject(px(random), py(random));
        const AnnotationPicker picker(view.viewState());
        found += picker.landmark(frame, mouse, 10.0).has_value();
        found += AnnotationPicker::box(frame, mouse, image).has_value();
        found += picker.line(frame, mouse, 10.0).has_value();
    }
    state.counters["hits_per_pick"] = double(found) / double(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "2D image" : "volume");
}
BENCHMARK(BM_Pick)->Arg(kDepth)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
