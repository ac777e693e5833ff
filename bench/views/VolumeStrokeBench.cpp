// The 3D view's work for a brush stroke on a 512 × 512 × 400 CT with a label map, where OpenGL
// draws in software and the volume is cast on the CPU: the stroke's dabs go into the label map
// as the brush writes them (a box each), the label map leaves the 3D view while the stroke lasts
// and comes back when it ends, as the brush tools do unless the label map is asked to follow the
// stroke live. Measured from the stroke's start until the 3D view shows the picture of the
// painted labels: the wall time after the stroke's end, the CPU the casts took on their threads
// and the GUI thread's own time; and the first dab of a stroke begun while a picture is being
// cast (the cast copies the label map it reads for itself first, on its worker; a dab while the
// cast still shares it copies it on the GUI thread). Next to it, one full cast of the
// same picture, what a stroke costs when the whole volume is cast again. Run it under an X
// display (xvfb-run -a); --shot=FILE.png saves the screen afterwards.
#include "CtPhantom.h"

#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kWidth = Bench::kCtWidth, kHeight = Bench::kCtHeight, kSlices = Bench::kCtSlices;

/// The phantom, with the 3D display options the page gives an image beside label maps.
std::unique_ptr<SharedImageSet> makeCt()
{
    auto image = Bench::makeCtPhantom(false);
    auto *options = image->components().getOrCreate<DisplayOptions3d>();
    options->setWindow(1400);
    options->setLevel(300);
    options->setAlpha(0.5);  // as the page sets it beside label maps shown at half opacity
    return image;
}

/// Two organs as labels 1 and 2 in the middle third of the slices.
std::unique_ptr<SharedImageSet> makeLabels()
{
    auto mem
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kWidth, kHeight, kSlices));
    for (int z = kSlices / 3; z < 2 * kSlices / 3; ++z)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double a = std::hypot((x - 180.0) / 60.0, (y - 230.0) / 50.0);
                const double b = std::hypot((x - 330.0) / 45.0, (y - 220.0) / 45.0);
                if (a < 1.0)
                    mem->at(x, y, z) = 1;
                else if (b < 1.0)
                    mem->at(x, y, z) = 2;
            }
    auto labels = std::make_unique<SharedImageSet>(std::move(mem));
    labels->get()->setSpacing(Eigen::Vector3d(0.7, 0.7, 1.0), true);
    labels->setModality(Modality::Label);
    auto *component = labels->components().getOrCreate<LabelDataComponent>();
    component->setLabelConfig(1, {"Liver", {0.9, 0.3, 0.2, 1}, true, true, 0});
    component->setLabelConfig(2, {"Spleen", {0.3, 0.5, 0.9, 1}, true, true, 0});
    labels->components().getOrCreate<DisplayOptions3d>()->setAlpha(0.5);
    return labels;
}

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Fixture
{
    Fixture()
        : image(makeCt())
        , labels(makeLabels())
    {
        display.showData(image.get());
        display.showData(labels.get());
        widget.resize(1600, 1000);
        widget.show();
        ready = QTest::qWaitForWindowExposed(&widget);
        for (const auto &view : display.views()) {
            if (auto *s = dynamic_cast<GUI::SliceView *>(view.get()))
                s->fitToData();
        }
        display.view3D().fitToData();
        // The application's 3D view: shaded DVR where OpenGL 4.3 is there (Mesa's is).
        display.view3D().setRenderMode(5);
        settle();
    }

    /// The four-view layout, or the 3D view alone in the window (the slice views then draw
    /// nothing: the threads besides the GUI thread are the casts').
    void layout(bool only3D)
    {
        display.autoLayouter()->setMaximizedView(only3D ? &display.view3D() : nullptr);
        display.relayout();
        settle();
    }

    /// Frames until the 3D view shows the picture it asked for last.
    void settle()
    {
        display.update();
        if (!QTest::qWaitFor([&] { return !widget.volumePicturePending(); }, 600000)) {
            std::fprintf(stderr, "views_volume_stroke_bench: the 3D picture never came\n");
            std::exit(1);
        }
    }

    /// One frame of the display, drawn from the event loop.
    void frame()
    {
        bool swapped = false;
        const auto c = QObject::connect(&widget, &GUI::QtDisplayWidget::frameSwapped, &widget,
                                        [&] { swapped = true; });
        display.update();
        QElapsedTimer clock;
        clock.start();
        while (!swapped && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(c);
    }

    /// Writes a ball of `value` of radius 6 voxels around (x, y, z), a brush dab: the label
    /// map learns the box it wrote.
    void dab(int x, int y, int z, uint8_t value)
    {
        constexpr int r = 6;
        const Eigen::Vector3i lower(x - r, y - r, z - r), upper(x + r, y + r, z + r);
        auto *mem = static_cast<TypedImage<uint8_t> *>(labels->img()->mem(lower, upper));
        for (int k = lower.z(); k <= upper.z(); ++k)
            for (int j = lower.y(); j <= upper.y(); ++j)
                for (int i = lower.x(); i <= upper.x(); ++i)
                    if ((i - x) * (i - x) + (j - y) * (j - y) + (k - z) * (k - z) <= r * r)
                        mem->at(i, j, k) = value;
    }

    std::unique_ptr<SharedImageSet> image, labels;
    GUI::RadiologyDisplay display;
    GUI::QtDisplayWidget widget{&display};
    bool ready = false;
};

Fixture *g_fixture = nullptr;

/// Whether the window is shown and its 3D view is cast on the worker (OpenGL); else the
/// benchmark is skipped with the reason.
bool castsOnWorker(Fixture &f, benchmark::State &state)
{
    if (!f.ready)
        state.SkipWithError("window not exposed");
    else if (!f.widget.usesOpenGL())
        state.SkipWithError("no OpenGL: the 3D view is cast on the GUI thread");
    else
        return true;
    return false;
}

/// One brush stroke of eight dabs, a frame after each, in a window of 1600 × 1000. First arg 0:
/// the label map leaves the 3D view during the stroke (the default); 1: it stays and follows
/// every dab. Second arg 0: the four-view layout; 1: the 3D view alone. Time: from the stroke's end
/// until the 3D view shows the painted labels. Counters: the CPU of the threads other than the GUI
/// thread over the whole stroke (the casts: slices are resliced on the GUI thread's pool as well, a
/// few ms), and the GUI thread's CPU.
void BM_StrokeThen3D(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    if (!castsOnWorker(f, state))
        return;
    const bool live = state.range(0) != 0;
    f.layout(state.range(1) != 0);
    GUI::VolumeView &view3D = f.display.view3D();
    int stroke = 0;
    double others = 0.0, gui = 0.0;
    for (auto _ : state) {
        f.settle();
        const double process0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const double gui0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        if (!live)
            view3D.setVisibleData({f.image.get()});
        // Strokes over the first organ, each a little further down the slices, painting and
        // erasing in turn so that the label map stays alike.
        const int z = kSlices / 3 + 20 + (stroke % 40) * 3;
        const uint8_t value = (stroke / 40) % 2 == 0 ? 2 : 1;
        for (int d = 0; d < 8; ++d) {
            f.dab(150 + d * 6, 230, z, value);
            f.frame();
        }
        ++stroke;
        QElapsedTimer clock;
        clock.start();
        if (!live)
            view3D.setVisibleData({f.image.get(), f.labels.get()});
        f.settle();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        const double guiMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - gui0;
        gui += guiMs;
        others += cpuMs(CLOCK_PROCESS_CPUTIME_ID) - process0 - guiMs;
    }
    const double n = double(state.iterations());
    state.counters["other_threads_cpu_ms"] = others / n;
    state.counters["gui_thread_cpu_ms"] = gui / n;
    state.SetLabel(std::string(live ? "labels follow the stroke" : "labels leave the 3D view")
                   + (state.range(1) ? ", 3D view only" : ", four views"));
}

/// The first dab of a stroke begun while the 3D view casts a picture of the label map (after the
/// view turned, or right after the stroke before): the GUI thread's time for the dab alone, in
/// the four-view layout, 150 ms into the cast. Counters: how often a picture was pending, and the
/// label map shared with a cast, at the dab.
void BM_FirstDabDuringCast(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    if (!castsOnWorker(f, state))
        return;
    f.layout(false);
    GUI::VolumeView &view3D = f.display.view3D();
    int stroke = 0, duringCast = 0, shared = 0;
    for (auto _ : state) {
        f.settle();
        // The view turns a little: its picture is cast anew, and the dab comes while it is (the
        // caster holds a share of the label map then).
        auto &camera = view3D.glVolumeView();
        const Eigen::Affine3d turn(
            Eigen::AngleAxisd(stroke % 2 == 0 ? 0.03 : -0.03, Eigen::Vector3d::UnitY()));
        camera.setViewMatrix(camera.viewMatrix() * turn.matrix());
        f.frame();
        // The dab comes a moment into the cast, as the next stroke of a user would.
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < 150 && f.widget.volumePicturePending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        duringCast += f.widget.volumePicturePending() ? 1 : 0;
        shared += f.labels->img()->sharesPixels() ? 1 : 0;
        const int z = kSlices / 3 + 20 + (stroke % 40) * 3;
        const uint8_t value = (stroke / 40) % 2 == 0 ? 2 : 1;
        ++stroke;
        QElapsedTimer clock;
        clock.start();
        f.dab(150, 230, z, value);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    f.settle();
    state.counters["during_cast"] = double(duringCast) / double(state.iterations());
    state.counters["labels_shared"] = double(shared) / double(state.iterations());
}

/// One full cast of the 3D view's picture with the painted labels, on the threads a cast on the
/// worker uses: what a stroke costs when the whole volume is cast again. CPU time of the process.
/// Arg: the four-view layout (0) or the 3D view alone (1).
void BM_Full3DCast(benchmark::State &state)
{
    Fixture &f = *g_fixture;
    if (!f.ready)
        return state.SkipWithError("window not exposed");
    f.layout(state.range(0) != 0);
    GUI::VolumeView &view3D = f.display.view3D();
    auto item = GUI::CpuVolumeRenderer::itemFor(*f.image, view3D.renderMode());
    item->labels = GUI::CpuVolumeRenderer::labelsFor(*f.labels);
    item->alpha = 0.5;
    const GL::ViewState viewState = view3D.glVolumeView().viewState();
    const Eigen::Vector2i size = viewState.viewportSize();
    GUI::VolumeCastControl control;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof(cores), &cores);
    control.ownThreads = std::max(1, CPU_COUNT(&cores) - 1);  // as the worker's cast
    control.shaderTables = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(GUI::CpuVolumeRenderer::render(
            *item, viewState, std::max(size.x(), size.y()), control));
    state.SetLabel(std::to_string(size.x()) + " x " + std::to_string(size.y()) + " px");
}

}  // namespace

int main(int argc, char **argv)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "views_volume_stroke_bench needs an X display (xvfb-run -a)\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GL::ContextManager::applyDefaultFormat();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto fixture = std::make_unique<Fixture>();
    g_fixture = fixture.get();
    benchmark::RegisterBenchmark("BM_StrokeThen3D", BM_StrokeThen3D)
        ->ArgsProduct({{0, 1}, {0, 1}})
        ->UseManualTime()
        ->Iterations(4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstDabDuringCast", BM_FirstDabDuringCast)
        ->UseManualTime()
        ->Iterations(8)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Full3DCast", BM_Full3DCast)
        ->Arg(0)
        ->Arg(1)
        ->MeasureProcessCPUTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    // --shot=FILE.png: the X screen as the strokes left it, once the 3D view has settled.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--shot=", 7) == 0 && fixture->ready) {
            fixture->settle();
            fixture->frame();
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString(argv[i] + 7));
        }
    fixture.reset();
    benchmark::Shutdown();
    return 0;
}
