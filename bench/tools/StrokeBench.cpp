// One brush dab through the "Brush" tool of a real tool panel: the stroke's start, its stamp,
// the tool's bookkeeping and the undo level it records, on a 512 x 512 x 400 CT (0.8 mm voxels)
// with an empty label map. The project lives in memory, so no level file is written.
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"
#include "tools/labelmap/ui/BrushAction.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using namespace Quarvex;

// These three sizes feed both the generated pixels and the metadata of the descriptor, so the two
// always describe the same volume.
constexpr int kWidth = 512;
constexpr int kHeight = 512;
constexpr int kSlices = 400;

std::unique_ptr<SharedImageSet> makeCt()
{
    // 512 x 512 x 400 voxels of two bytes each, about 200 MiB, allocated anew for every Scene.
    auto pixels
        = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, kWidth, kHeight, kSlices));
    int16_t *p = pixels->pointer();
    // The value depends only on the voxel's index, so every run paints on the same image. Index 0
    // gives -200; index 1 gives 2654435761 >> 26 = 39, hence -161.
    for (std::size_t i = 0; i < pixels->elements(); ++i)
        p[i] = int16_t(-200 + int((i * 2654435761u) >> 26) % 1200);
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    // Must agree with the spacing in the Scene's metadata. At 0.8 mm the 4 mm brush reaches 5
    // voxels from its centre.
    image->get()->setSpacing(Eigen::Vector3d(0.8, 0.8, 0.8), true);
    return image;
}

// Builds project, data set, views and panel in the order they depend on each other. A tool that
// can't be found or activated isn't reported here: the benchmark checks for it.
struct Scene
{
    Scene()
    {
        // The layer puts its background entry first.
        std::vector<ProjectLayers::PixelwiseLabelType> types(1);
        types[0].name = "Liver";
        types[0].value = 1;
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(
            std::make_unique<Project::PixelwiseLayer>("Organs", "organs", std::move(types)));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = kWidth;
        metadata.height = kHeight;
        metadata.slices = kSlices;
        metadata.channels = 1;
        metadata.images = 1;
        metadata.spacing = Eigen::Vector3d::Constant(0.8);
        DataSource source;
        source.path = "/images/ct.nii";
        // The descriptor has to be in the project before the load below, which takes it back out
        // as descriptors()[0].
        project->addDummyDescriptor(DataDescriptor::create(*project, "CT", metadata, source));
        dataSet = DataSet::load(*project->descriptors()[0], makeCt(), {}, true);
        for (int p = 0; p < 3; ++p) {
            GUI::SliceView &view = display.sliceView(p);
            view.setVisibleData({dataSet->image(), dataSet->pixelwise()->labelMap()});
            // No window lays out these views, so each gets its size by hand, before the fit to the
            // data.
            view.glSliceView().setViewportSize(512, 512);
            view.fitToData();
        }
        // The panel gets the address of the display member, which therefore has to outlive it.
        panel = std::make_unique<AnnotationPanel>(*project, DisplayWidgetMultiAdapter(&display),
                                                  nullptr, false, false, nullptr);
        panel->dataLoaded(*dataSet);
        chooser = panel->findChild<FatDropdown *>(QStringLiteral("ToolChooser"));
        for (int i = 0; chooser && i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Brush")
                chooser->setCurrentIndex(i);
        // The cast leaves brush null if the entry named "Brush" is another kind of action.
        for (const auto &entry : panel->controller().actions())
            if (entry.text == "Brush")
                brush = dynamic_cast<BrushAction *>(entry.action.get());
    }
    ~Scene()
    {
        // Unloading and destroying the panel here happens while the data set, display and project
        // still exist; members are destroyed only after this body.
        panel->dataUnloaded();
        panel.reset();
    }

    std::unique_ptr<Project> project;
    std::unique_ptr<DataSet> dataSet;
    GUI::RadiologyDisplay display;
    std::unique_ptr<AnnotationPanel> panel;
    FatDropdown *chooser = nullptr;  // the panel's tool chooser, found by its name
    BrushAction *brush = nullptr;
};

// One dab: a stroke of a single point at a random place of the axial view, radius 4 mm.
void BM_ToolDabWithUndo(benchmark::State &state)
{
    // Built outside the timed loop, once per repetition. Within a repetition nothing resets it, so
    // label map and undo history carry over from dab to dab.
    Scene scene;
    if (!scene.brush || !scene.brush->active) {
        std::string items;
        for (int i = 0; scene.chooser && i < scene.chooser->count(); ++i)
            items += scene.chooser->itemText(i).toStdString() + ",";
        state.SkipWithError(("the brush tool is not active: " + items).c_str());
        return;
    }
    AnnotationActionSharedState &shared = scene.panel->sharedState();
    shared.brush.radius = 4.0f;
    shared.brush.adaptiveness = 0.0f;
    // Sent once both values are set, so listeners see the complete brush settings.
    shared.brush.changed.emitSignal(false);
    // The fixed seed gives each repetition the same sequence of dabs.
    std::mt19937 random(7);
    // One range serves all three axes. The shortest has 400 voxels, so a dab of 5 voxels' radius
    // stays inside the volume.
    std::uniform_real_distribution<double> where(20.0, 380.0);
    GUI::SliceView &axial = scene.display.sliceView(Slice::Axial);
    const SharedImage &image = *scene.dataSet->image()->get();
    for (auto _ : state) {
        const Eigen::Vector3d point
            = image.pixelToWorld({where(random), where(random), where(random)});
        scene.brush->brush()->stroke({point}, axial);
    }
}
// The fixed count limits how much undo history one Scene gathers: 500 strokes.
BENCHMARK(BM_ToolDabWithUndo)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Naming the undo tool links its library's announcement of it.
    {
        UndoAction undo;
    }
    // Has to precede the benchmarks, since they create the tool panels.
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
