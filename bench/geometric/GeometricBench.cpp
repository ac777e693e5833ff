// Geometric annotations on the annotation page. A 256 x 256 x 128 volume (1 mm voxels) with
// 10,000 landmarks and 1,000 boxes (5 to 20 mm) spread through it, all in one frame, as the
// project's annotation layer holds them; or the same counts on a single 256 x 256 image, where
// every one lies on the shown plane.
//
// - BM_SliceViewRepaint: one slice view (the axial view maximised, 1280 x 800) repainted by the
//   page, OpenGL or raster; argument 2 is the reference, the same view without annotations.
// - BM_RendererDraw: only the three renderers drawing that view into a draw log.
// - BM_Pick: what lies under the mouse (landmark, box and line rules) at a point of the slice.
//
// With GEOMETRIC_BENCH_DUMP=<folder> each repaint case first saves the view as drawn from cold
// and from kept label pictures (<gl>-<reference>-<slices>-{cold,warm}.png), to compare the
// pixels of two builds.
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "project/Project.h"
#include "tools/geometric/AnnotationPicking.h"
#include "views/annotation/GeometricAnnotationRenderers.h"
#include "views/annotation/ViewSlab.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>

#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace Quarvex;

constexpr int kEdge = 256;
constexpr int kDepth = 128;
constexpr int kLandmarks = 10000;
constexpr int kBoxes = 1000;

ProjectLayers::GeometricAnnotationType type(const QString &name, GeometricAnnotationKind kind,
                                            Eigen::Vector4d color)
{
    ProjectLayers::GeometricAnnotationType t;
    t.name = name;
    t.kind = kind;
    t.color = color;
    return t;
}

/// A project with one dataset and its annotation layer, loaded on a page.
struct Scene
{
    /// `slices` 1 puts every annotation on the one image plane.
    Scene(int slices, bool withAnnotations, bool raster)
    {
        std::vector<std::unique_ptr<Project::AnnotationLayer>> layers;
        layers.push_back(std::make_unique<Project::AnnotationLayer>(
            "Marks", "marks",
            std::vector<ProjectLayers::GeometricAnnotationType>{
                type("Tip", GeometricAnnotationKind::Landmark, {0.9, 0.3, 0.2, 1.0}),
                type("Apex", GeometricAnnotationKind::Landmark, {1.0, 0.8, 0.1, 1.0}),
                type("Lesion", GeometricAnnotationKind::BoundingBox, {0.2, 0.8, 0.3, 1.0})}));
        project = Project::dummyProject(ProjectType::GeometricAnnotations, {}, std::move(layers));
        ImageMetadata metadata;
        metadata.width = metadata.height = kEdge;
        metadata.slices = slices;
        metadata.channels = 1;
        metadata.images = 1;
        DataSource source;
        source.path = "/images/volume.nii";
        project->addDummyDescriptor(DataDescriptor::create(*project, "Volume", metadata, source));

        auto pixels
            = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kEdge, kEdge, slices));
        uint16_t *p = pixels->pointer();
        for (std::size_t i = 0; i < pixels->elements(); ++i)
            p[i] = uint16_t((i * 7) % 1000);
        auto image = std::make_unique<SharedImageSet>(std::move(pixels));
        image->get()->setSpacing(Eigen::Vector3d::Ones(), true);

        GL::ContextManager::get().setForceUnavailable(raster);
        page = std::make_unique<AnnotationView>(*project, nullptr, AnnotationView::PanelFactory(),
                                                false);
        GL::ContextManager::get().setForceUnavailable(false);
        page->resize(1280, 800);
        page->show();
        project->setCurrentDataSet(
            DataSet::load(*project->descriptors()[0], std::move(image), {}, true));

        if (withAnnotations) {
            std::mt19937 random(7);
            const double halfXY = (kEdge - 1) / 2.0, halfZ = (slices - 1) / 2.0;
            std::uniform_real_distribution<double> xy(-halfXY, halfXY), z(-halfZ, halfZ),
                size(5.0, 20.0);
            std::vector<GeometricAnnotation> frame;
            for (int i = 0; i < kLandmarks; ++i) {
                GeometricAnnotation a;
                a.type = uint64_t(i % 2);
                // Landmarks are placed on voxel centres, as clicks on a slice put them.
                a.geometry = Eigen::Vector3d(xy(random), xy(random),
                                             std::round(z(random) + halfZ) - halfZ);
                frame.push_back(a);
            }
            for (int i = 0; i < kBoxes; ++i) {
                const Eigen::Vector3d c(xy(random), xy(random), z(random));
                const Eigen::Vector3d e(size(random), size(random), slices > 1 ? size(random) : 0);
                GeometricAnnotation a;
                a.type = 2;
                a.geometry = Geometry::AlignedBox(c - e / 2, c + e / 2);
                frame.push_back(a);
            }
            project->currentDataSet()->geometricAnnotations()->setFrameData(0, std::move(frame));
        }
        GUI::RadiologyDisplay &display = page->display();
        view = display.view(slices > 1 ? 1 : 0);
        display.autoLayouter()->setMaximizedView(view);
        display.relayout();
        page->resetViews(false);
        ready = QTest::qWaitForWindowExposed(page.get());
        page->displayWidget()->setSynchronousFrames(true);
        page->displayWidget()->repaintNow();
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<AnnotationView> page;
    GUI::View *view = nullptr;
    bool ready = false;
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
    for (auto _ : state) {
        slice.setZoom(slice.zoom() * 1.0001);
        widget.repaintNow();
        state.SetIterationTime(widget.lastFrameMs() / 1000.0);
    }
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
    std::size_t items = 0;
    for (auto _ : state) {
        GL::DrawLog log;
        GL::DrawPass &pass = log.beginPass({});
        GL::RecordingBackend backend(pass);
        GL::BackendScope scope(backend);
        scene.page->landmarksRenderer().draw(view);
        scene.page->boundingBoxesRenderer().draw(view);
        scene.page->lineMeasurementsRenderer().draw(view);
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
        const AnnotationPicker picker(view.viewState(), ViewSlab(view, &image));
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
