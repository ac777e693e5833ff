// Reslicing speed: axial, coronal, sagittal and 30°-oblique 512×512 planes of a 512³ int16 volume,
// with window/level into RGBA and a label map blended on top, nearest and linear, on one, two and
// four threads; VTK's reslice with window/level colours in the same run as the peer. Under an
// X display also: a repaint of the four-view layout at 1280×800 (OpenGL and raster) and 3D
// frames of a 256³ volume at 512×512 (MIP, DVR, isosurface and shaded DVR, low and full
// quality).
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/SliceSampler.h>

#include <QApplication>
#include <QTest>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#ifdef VIEWS_BENCH_WITH_VTK
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkShortArray.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

constexpr int N = 512;

/// CT-like int16 volume (1 mm voxels, centred on the origin) and a label map with two blobs.
struct Volume
{
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;

    explicit Volume(int n)
    {
        auto mem = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, n, n, n));
        auto lab = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, n, n, n));
        int16_t *p = mem->pointer();
        uint8_t *l = lab->pointer();
        const double c = (n - 1) / 2.0, s = n / 512.0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = (size_t(z) * n + size_t(y)) * n + size_t(x);
                    const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
                    int16_t v = -1000;
                    if (r2 < 200.0 * 200.0 * s * s && std::abs(z - c) < 220 * s)
                        v = int16_t(40 + (x * 7 + y * 13 + z * 3) % 60);
                    if (r2 > 170.0 * 170.0 * s * s && r2 < 185.0 * 185.0 * s * s)
                        v = 1200;
                    p[i] = v;
                    const double b1 = (x - c + 60 * s) * (x - c + 60 * s) + (y - c) * (y - c)
                                      + (z - c) * (z - c);
                    const double b2 = (x - c - 80 * s) * (x - c - 80 * s)
                                      + (y - c + 40 * s) * (y - c + 40 * s) + (z - c) * (z - c);
                    l[i] = b1 < 70.0 * 70.0 * s * s ? 1 : (b2 < 50.0 * 50.0 * s * s ? 2 : 0);
                }
        image = std::make_unique<SharedImageSet>(std::move(mem));
        auto *o = image->components().getOrCreate<DisplayOptions2d>();
        o->setWindow(400);
        o->setLevel(40);
        labels = std::make_unique<SharedImageSet>(std::move(lab));
        labels->setModality(Modality::Label);
        auto *lc = labels->components().getOrCreate<LabelDataComponent>();
        lc->setDefaultLabelConfig(1);
        lc->setDefaultLabelConfig(2);
        labels->components().getOrCreate<DisplayOptions2d>()->setAlpha(0.5);
    }
};

Volume &volume512()
{
    static Volume v(N);
    return v;
}

/// Plane kinds: 0 axial, 1 sagittal, 2 oblique (axial turned by 30° about the diagonal
/// (1, 1, 0), so that all three voxel indices change along each row), 3 coronal.
Eigen::Matrix3d planeAxes(int kind)
{
    Eigen::Matrix3d a;
    if (kind == 0)
        a = Eigen::Matrix3d::Identity();
    else if (kind == 1)
        a << 0, 0, -1, 1, 0, 0, 0, -1, 0;  // columns h = y, v = −z, n = −x
    else if (kind == 3)
        a << 1, 0, 0, 0, 0, 1, 0, -1, 0;  // columns h = x, v = −z, n = y
    else
        a = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
    return a;
}

GUI::SliceGeometry geometry(int kind)
{
    const Eigen::Matrix3d a = planeAxes(kind);
    GUI::SliceGeometry g;
    g.width = g.height = N;
    g.du = a.col(0);
    g.dv = a.col(1);
    g.origin = -(N - 1) / 2.0 * (g.du + g.dv) + Eigen::Vector3d(0.3, 0.3, 0.3);
    return g;
}

const char *kPlaneNames[] = {"axial", "sagittal", "oblique30", "coronal"};

void BM_Reslice(benchmark::State &state)
{
    Volume &v = volume512();
    const int kind = int(state.range(0)), interpolation = int(state.range(1));
    const int threads = int(state.range(2));
    const bool overlay = state.range(3) != 0;
    const GUI::SliceGeometry g = geometry(kind);
    // Each row is cleared to the background by the thread that draws it, as a view's frame is.
    GUI::IntensityMapping mapping = GUI::SliceSampler::mappingFor(*v.image, interpolation);
    mapping.clearTo = 0xff000000u;
    const GUI::LabelColorTable colors = GUI::SliceSampler::colorsFor(*v.labels);
    std::vector<uint32_t> out(size_t(N) * N);
    for (auto _ : state) {
        if (overlay)
            GUI::SliceSampler::renderIntensityWithLabels(*v.image->img(), *v.labels->img(), g,
                                                         mapping, colors, out.data(), threads);
        else
            GUI::SliceSampler::renderIntensity(*v.image->img(), g, mapping, out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(kPlaneNames[kind]) + (interpolation ? " linear" : " nearest")
                   + (overlay ? " +labels" : "") + " threads " + std::to_string(threads));
}

#ifdef VIEWS_BENCH_WITH_VTK
/// VTK's reslice of one plane of the volume followed by its window/level colour map (RGBA), on
/// one thread.
struct VtkPlane
{
    vtkNew<vtkShortArray> scalars;
    vtkNew<vtkImageData> data;
    vtkNew<vtkMatrix4x4> axes;
    vtkNew<vtkImageReslice> reslice;
    vtkNew<vtkImageMapToWindowLevelColors> colours;

    VtkPlane(Volume &v, int kind, int interpolation)
    {
        scalars->SetArray(v.image->img()->mem()->as<int16_t>()->pointer(), vtkIdType(N) * N * N, 1);
        data->SetDimensions(N, N, N);
        data->SetSpacing(1, 1, 1);
        data->SetOrigin(-(N - 1) / 2.0, -(N - 1) / 2.0, -(N - 1) / 2.0);
        data->GetPointData()->SetScalars(scalars);
        const GUI::SliceGeometry g = geometry(kind);
        const Eigen::Matrix3d a = planeAxes(kind);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                axes->SetElement(r, c, a(r, c));
            axes->SetElement(r, 3, g.origin[r]);
        }
        reslice->SetInputData(data);
        reslice->SetResliceAxes(axes);
        reslice->SetOutputDimensionality(2);
        reslice->SetOutputSpacing(1, 1, 1);
        reslice->SetOutputOrigin(0, 0, 0);
        reslice->SetOutputExtent(0, N - 1, 0, N - 1, 0, 0);
        reslice->SetInterpolationMode(interpolation ? VTK_RESLICE_LINEAR : VTK_RESLICE_NEAREST);
        // One thread: VTK's SMP back-end ignores SetNumberOfThreads, so it is switched off.
        reslice->SetEnableSMP(false);
        reslice->SetNumberOfThreads(1);
        colours->SetInputConnection(reslice->GetOutputPort());
        colours->SetWindow(400);
        colours->SetLevel(40);
        colours->SetOutputFormatToRGBA();
        colours->SetEnableSMP(false);
        colours->SetNumberOfThreads(1);
    }

    const uint8_t *draw()
    {
        reslice->Modified();
        colours->Update();
        return static_cast<const uint8_t *>(colours->GetOutput()->GetScalarPointer());
    }
};

/// Percentage of pixels whose grey differs by more than one step between ours and VTK's.
std::string differenceNote(const std::vector<uint32_t> &ours, const uint8_t *theirs)
{
    size_t differ = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        differ += std::abs(int(ours[i] & 0xff) - int(theirs[4 * i])) > 1;
    return std::to_string(100.0 * double(differ) / double(ours.size())).substr(0, 5);
}

/// VTK's reslice of the same plane followed by its window/level colour map (RGBA), one thread.
void BM_VtkReslice(benchmark::State &state)
{
    Volume &v = volume512();
    const int kind = int(state.range(0)), interpolation = int(state.range(1));
    VtkPlane vtk(v, kind, interpolation);
    for (auto _ : state)
        benchmark::DoNotOptimize(vtk.draw());
    // The same plane from our sampler, to show that both compute the same picture: the share
    // of pixels whose grey differs by more than one step.
    const GUI::IntensityMapping mapping = GUI::SliceSampler::mappingFor(*v.image, interpolation);
    std::vector<uint32_t> ours(size_t(N) * N, 0xff000000u);
    GUI::SliceSampler::renderIntensity(*v.image->img(), geometry(kind), mapping, ours.data(), 1);
    state.SetLabel(std::string("VTK ") + kPlaneNames[kind]
                   + (interpolation ? " linear" : " nearest") + ", differs from ours at "
                   + differenceNote(ours, vtk.draw()) + "% of pixels");
}
BENCHMARK(BM_VtkReslice)
    ->ArgsProduct({{0, 3, 1, 2}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

/// Ours and VTK's in turns within one benchmark, each iteration one plane from each on one
/// thread, so both meet the same load of a shared machine: counters `ours_ms` and `vtk_ms`
/// (process CPU time per plane) and their `ratio`. Run with --benchmark_repetitions=3 for
/// three rounds.
void BM_ResliceVersusVtk(benchmark::State &state)
{
    Volume &v = volume512();
    const int kind = int(state.range(0)), interpolation = int(state.range(1));
    VtkPlane vtk(v, kind, interpolation);
    const GUI::SliceGeometry g = geometry(kind);
    GUI::IntensityMapping mapping = GUI::SliceSampler::mappingFor(*v.image, interpolation);
    mapping.clearTo = 0xff000000u;
    std::vector<uint32_t> out(size_t(N) * N);
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const double t0 = processSeconds();
        GUI::SliceSampler::renderIntensity(*v.image->img(), g, mapping, out.data(), 1);
        benchmark::DoNotOptimize(out.data());
        const double t1 = processSeconds();
        benchmark::DoNotOptimize(vtk.draw());
        theirs += processSeconds() - t1;
        ours += t1 - t0;
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = 1000.0 * ours / n;
    state.counters["vtk_ms"] = 1000.0 * theirs / n;
    state.counters["ratio"] = theirs > 0.0 ? ours / theirs : 0.0;
    state.SetLabel(std::string(kPlaneNames[kind]) + (interpolation ? " linear" : " nearest")
                   + ", differs from VTK at " + differenceNote(out, vtk.draw()) + "% of pixels");
}
BENCHMARK(BM_ResliceVersusVtk)
    ->ArgsProduct({{0, 3, 1, 2}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
#endif

// The peer's terms: one thread, no label overlay, process CPU time as for VTK above. Run both
// with --benchmark_filter='BM_(Vtk|OneThread)Reslice' --benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true under taskset -c N.
BENCHMARK(BM_Reslice)
    ->Name("BM_OneThreadReslice")
    ->ArgsProduct({{0, 3, 1, 2}, {0, 1}, {1}, {0}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Reslice)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 2, 4}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- Under a display -------------------------------------------------------------------------

void fit(GUI::Display &display)
{
    for (const auto &view : display.views()) {
        if (auto *s = dynamic_cast<GUI::SliceView *>(view.get()))
            s->fitToData();
        else if (auto *vol = dynamic_cast<GUI::VolumeView *>(view.get()))
            vol->fitToData();
    }
}

/// Full repaint of the four-view layout at 1280×800 (slice views and the 3D view).
void BM_FourViewRepaint(benchmark::State &state)
{
    const bool raster = state.range(0) != 0;
    Volume &v = volume512();
    GUI::RadiologyDisplay display;
    display.showData(v.image.get());
    display.showData(v.labels.get());
    GL::ContextManager::get().setForceUnavailable(raster);
    GUI::QtDisplayWidget widget(&display);
    GL::ContextManager::get().setForceUnavailable(false);
    widget.setSynchronousFrames(true);
    widget.resize(1280, 800);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        state.SkipWithError("window not exposed");
    fit(display);
    // Only the slice views: the 3D view is measured on its own below.
    display.view3D().setVisible(false);
    display.relayout();
    widget.repaintNow();
    for (auto _ : state) {
        display.sliceView(0).glSliceView().setZoom(display.sliceView(0).glSliceView().zoom()
                                                   * 1.0001);
        widget.repaintNow();
        state.SetIterationTime(widget.lastFrameMs() / 1000.0);
    }
    state.SetLabel(std::string(widget.usesOpenGL() ? "OpenGL" : "raster") + ", three slice views");
}

Volume &volume256()
{
    static Volume v(256);
    return v;
}

/// 3D frames of a 256³ volume at 512×512: MIP, DVR, isosurface or shaded DVR, low quality (while
/// dragging) or full.
void BM_VolumeFrame(benchmark::State &state)
{
    const int mode = int(state.range(0));
    const bool low = state.range(1) != 0;
    const bool raster = state.range(2) != 0;
    Volume &v = volume256();
    auto *o3 = v.image->components().getOrCreate<DisplayOptions3d>();
    o3->setWindow(1400);
    o3->setLevel(600);
    GUI::RadiologyDisplay display;
    display.showData(v.image.get());
    display.autoLayouter()->setMaximizedView(&display.view3D());
    display.autoLayouter()->setSpacing(0);
    GL::ContextManager::get().setForceUnavailable(raster);
    GUI::QtDisplayWidget widget(&display);
    GL::ContextManager::get().setForceUnavailable(false);
    widget.setSynchronousFrames(true);
    widget.resize(512, 512);
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        state.SkipWithError("window not exposed");
    fit(display);
    GUI::VolumeView &view = display.view3D();
    view.setRenderMode(mode);
    view.glVolumeView().setUseLowQualityRenderingDuringInteraction(true);
    view.glVolumeView().setInteracting(low);
    widget.repaintNow();  // uploads the volume
    for (auto _ : state) {
        Eigen::Matrix4d m = view.glVolumeView().viewMatrix();
        m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitZ()).toRotationMatrix()
                              * m.block<3, 3>(0, 0);
        view.glVolumeView().setViewMatrix(m);
        widget.repaintNow();
        state.SetIterationTime(widget.lastFrameMs() / 1000.0);
    }
    state.SetLabel(std::string(raster ? "raster (CPU, 128 px) " : "OpenGL ")
                   + (mode == 1   ? "MIP"
                      : mode == 4 ? "isosurface"
                      : mode == 5 ? "shaded DVR"
                                  : "DVR")
                   + (low ? " low quality" : " full quality"));
}

}  // namespace

int main(int argc, char **argv)
{
    const char *display = std::getenv("DISPLAY");
    const bool haveDisplay = display && *display;
    std::unique_ptr<QApplication> app;
    if (haveDisplay) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 0);
        GL::ContextManager::applyDefaultFormat();
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        app = std::make_unique<QApplication>(argc, argv);
        benchmark::RegisterBenchmark("BM_FourViewRepaint", BM_FourViewRepaint)
            ->ArgsProduct({{0, 1}})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_VolumeFrame", BM_VolumeFrame)
            ->ArgsProduct({{1, 0, 4, 5}, {1, 0}, {0, 1}})
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
