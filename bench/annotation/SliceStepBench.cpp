// Stepping through the slices of a 512 × 512 × 400 CT in the annotation page, as a user does
// with the mouse wheel or the arrow keys over the axial view: the page with the product's tools,
// a label map with labels, the four-view layout at the window size given. Each step goes through
// Qt's event delivery (the page's routing, the tools, the view's handler) and ends when the new
// frame is on screen. Run it under an X display (Xvfb and Mesa's software OpenGL, or a real one).
#include "CtPhantom.h"
#include "app/BuiltinTools.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QTest>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Quarvex;

constexpr int kWidth = Bench::kCtWidth, kHeight = Bench::kCtHeight, kSlices = Bench::kCtSlices;

std::unique_ptr<SharedImageSet> makeCt()
{
    return Bench::makeCtPhantom(false);
}

/// Two organs as labels 1 and 2 in the middle third of the slices.
void paintLabels(SharedImageSet &labelMap)
{
    auto *mem = static_cast<TypedImage<uint8_t> *>(labelMap.mem());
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
    labelMap.get()->setDirtyMem();
}

struct StepFixture
{
    StepFixture()
    {
        std::vector<ProjectLayers::PixelwiseLabelType> types(2);
        types[0].name = "Liver";
        types[0].value = 1;
        types[0].color = Eigen::Vector4d(0.9, 0.3, 0.2, 1.0);
        types[1].name = "Spleen";
        types[1].value = 2;
        types[1].color = Eigen::Vector4d(0.3, 0.5, 0.9, 1.0);
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(std::make_unique<Project::PixelwiseLayer>("Organs", "organs", types));
        project = Project::dummyProject(Flags<ProjectType>(ProjectType::PixelwiseSegmentation),
                                        std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = kWidth;
        metadata.height = kHeight;
        metadata.slices = kSlices;
        metadata.channels = 1;
        metadata.images = 1;
        metadata.modality = int32_t(Modality::CT);
        metadata.spacing = Eigen::Vector3d(0.7, 0.7, 1.0);
        metadata.topDown = true;
        DataSource source;
        source.path = "/images/ct.nii.gz";
        project->addDummyDescriptor(DataDescriptor::create(*project, "CT", metadata, source));
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        page = std::make_unique<AnnotationView>(*project, sortFilter.get(),
                                                AnnotationView::PanelFactory(), false);
        page->resize(1600, 1000);
        page->show();
        ready = QTest::qWaitForWindowExposed(page.get());

        auto dataSet = DataSet::load(*project->descriptors()[0], makeCt(), {}, true);
        paintLabels(*dataSet->pixelwise()->labelMap());
        dataSet->pixelwise()->setHasData(0, true, false);
        project->setCurrentDataSet(std::move(dataSet));
        axial = &page->display().sliceView(0);
        // The first frames upload the volume and settle the views; the steps are measured once
        // the 3D view has drawn its first full picture (cast on a worker, a second or more of
        // processor time that would otherwise fall on the first steps).
        for (int i = 0; i < 3; ++i)
            nextFrame([] {});
        QElapsedTimer settling;
        settling.start();
        while (page->displayWidget()->volumePicturePending() && settling.elapsed() < 60000)
            nextFrame([] {});
        nextFrame([] {});
    }
    ~StepFixture()
    {
        page.reset();
        sortFilter.reset();
        project.reset();
    }

    /// Runs `action` and returns the milliseconds until the display's next frame is on screen.
    double nextFrame(const std::function<void()> &action)
    {
        GUI::QtDisplayWidget *widget = page->displayWidget();
        bool swapped = false;
        const auto connection = QObject::connect(widget, &GUI::QtDisplayWidget::frameSwapped,
                                                 widget, [&] { swapped = true; });
        QElapsedTimer clock;
        clock.start();
        action();
        page->display().update();
        while (!swapped && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(connection);
        return double(clock.nsecsElapsed()) / 1e6;
    }

    /// One wheel notch over the axial view: the next slice up or down.
    void wheel(bool up)
    {
        QWidget *canvas = page->displayWidget()->canvas();
        const QPointF at(axial->viewport().center());
        QWheelEvent event(at, canvas->mapToGlobal(at.toPoint()), QPoint(),
                          QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &event);
    }

    double axialDepth() const
    {
        const Slice &s = axial->glSliceView().slice().slice();
        return s.center().dot(s.normal());
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<AnnotationView> page;
    GUI::SliceView *axial = nullptr;
    bool ready = false;
};

StepFixture *g_fixture = nullptr;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/// Milliseconds per slice step: from the wheel event until the new frame is on screen. Forty
/// steps up, then forty down, so that every step shows a slice not seen just before.
/// Counters: the canvas's own drawing of the frame (paint_ms, with OpenGL finished), the step's
/// share outside it (input handling and Qt's composition, other_ms), and how many 3D pictures
/// were ray-cast per step.
void BM_AxialSliceStep(benchmark::State &state)
{
    StepFixture &fixture = *g_fixture;
    if (!fixture.ready)
        return state.SkipWithError("window not exposed");
    GUI::QtDisplayWidget *widget = fixture.page->displayWidget();
    widget->setSynchronousFrames(true);
    int step = 0;
    double painted = 0.0, total = 0.0;
    std::vector<double> steps;
    const uint64_t castBefore = widget->volumePicturesCast();
    bool moved = true;
    for (auto _ : state) {
        const bool up = (step++ / 40) % 2 == 0;
        const double before = fixture.axialDepth();
        const double ms = fixture.nextFrame([&] { fixture.wheel(up); });
        moved = moved && std::abs(fixture.axialDepth() - before) > 0.5;
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        steps.push_back(ms);
        painted += widget->lastFrameMs();
    }
    widget->setSynchronousFrames(false);
    if (!moved)
        state.SkipWithError("a wheel step did not move the axial slice");
    const double n = double(state.iterations());
    state.counters["paint_ms"] = painted / n;
    state.counters["other_ms"] = (total - painted) / n;
    // How often a step had the 3D view cast its picture anew (nothing in it changes).
    state.counters["3d_casts_per_step"] = double(widget->volumePicturesCast() - castBefore) / n;
    state.counters["median_ms"] = median(steps);
    state.SetLabel(std::string(widget->usesOpenGL() ? "OpenGL" : "raster") + ", four views");
}
BENCHMARK(BM_AxialSliceStep)->UseManualTime()->Iterations(80)->Unit(benchmark::kMillisecond);

/// Milliseconds from a key press to the repaint that shows it: the up and down arrow keys with
/// the pointer over the axial view step its slice, forty steps each way as above. Counters: the
/// median (median_ms) and how many 3D pictures were ray-cast per step.
void BM_AxialKeyStep(benchmark::State &state)
{
    StepFixture &fixture = *g_fixture;
    if (!fixture.ready)
        return state.SkipWithError("window not exposed");
    GUI::QtDisplayWidget *widget = fixture.page->displayWidget();
    QWidget *canvas = widget->canvas();
    // The keys go to the view under the pointer.
    QCursor::setPos(canvas->mapToGlobal(fixture.axial->viewport().center()));
    widget->setSynchronousFrames(true);
    int step = 0;
    std::vector<double> steps;
    const uint64_t castBefore = widget->volumePicturesCast();
    bool moved = true;
    for (auto _ : state) {
        const bool up = (step++ / 40) % 2 == 0;
        const double before = fixture.axialDepth();
        const double ms
            = fixture.nextFrame([&] { QTest::keyClick(canvas, up ? Qt::Key_Up : Qt::Key_Down); });
        moved = moved && std::abs(fixture.axialDepth() - before) > 0.5;
        state.SetIterationTime(ms / 1000.0);
        steps.push_back(ms);
    }
    widget->setSynchronousFrames(false);
    if (!moved)
        state.SkipWithError("a key press did not move the axial slice");
    const double n = double(state.iterations());
    state.counters["median_ms"] = median(steps);
    state.counters["3d_casts_per_step"] = double(widget->volumePicturesCast() - castBefore) / n;
    state.SetLabel(std::string(widget->usesOpenGL() ? "OpenGL" : "raster") + ", four views");
}
BENCHMARK(BM_AxialKeyStep)->UseManualTime()->Iterations(80)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "annotation_slice_step_bench needs an X display (xvfb-run -a)\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GL::ContextManager::applyDefaultFormat();
    QApplication app(argc, argv);
    UI::applyApplicationStyle(app);
    Vindra::registerBuiltinTools();
    benchmark::Initialize(&argc, argv);
    auto fixture = std::make_unique<StepFixture>();
    g_fixture = fixture.get();
    benchmark::RunSpecifiedBenchmarks();
    fixture.reset();
    benchmark::Shutdown();
    return 0;
}
