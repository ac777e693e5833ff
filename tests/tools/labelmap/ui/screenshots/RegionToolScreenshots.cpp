// Renders the annotation page with each region tool chosen in its tool panel, over a CT-like
// volume, into PNG files for a visual check: the region box with its masked outside, a
// deformation drag in progress, and the pages of slice interpolation, refinement and value
// replacement. region_tool_screenshots <output folder>, under a real display server.
#include "../../../../views/annotation/ui/CtLikeVolume.h"
#include "../../../../views/annotation/ui/PageFixture.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/ProjectSortFilter.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/labelmap/ui/DefineROIAction.h"
#include "tools/labelmap/ui/InteractiveDeformationAction.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

using namespace Quarvex;

namespace {

// loadCtLike indexes the label map with these bounds, so they have to match the size of the volume
// that ctLikeVolume builds.
constexpr int kW = Testing::kCtWidth, kH = Testing::kCtHeight, kS = Testing::kCtSlices;

/// The CT-like volume with its organ labelled.
void loadCtLike(Project &project)
{
    auto image = Testing::ctLikeVolume();
    // The project takes ownership of the loaded dataset, which is why the next line fetches the
    // pointer back from it.
    project.setCurrentDataSet(DataSet::load(*project.descriptors()[0], std::move(image), {}, true));
    DataSet *dataSet = project.currentDataSet();
    // The cast is unchecked and holds only while the label map stores uint8_t voxels.
    auto *labels = static_cast<TypedImage<uint8_t> *>(dataSet->pixelwise()->labelMap()->mem(0));
    for (int z = 0; z < kS; ++z)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // A ball of radius 17 around voxel (48, 50, 20), with slices counted 1.5 times as
                // far apart as pixels. In the centre slice, row 50 is labelled from x = 32 to 64;
                // along z the label runs from slice 9 to 31, since 11 * 1.5 = 16.5 is still
                // inside.
                const double ox = x - 48.0, oy = y - 50.0, oz = (z - 20.0) * 1.5;
                if (ox * ox + oy * oy + oz * oz < 17.0 * 17.0)
                    labels->at(x, y, z) = 1;
            }
    // The voxels were written straight into memory, so frame 0 has to be flagged as holding labels
    // by hand.
    dataSet->pixelwise()->setHasData(0, true, false);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "region_tool_screenshots");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    auto project = Testing::pageProject(kS, 1, Modality::CT);
    ProjectSortFilter sortFilter(*project);
    // The page and the sort filter refer to the project, so they are declared after it and
    // destroyed before it.
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 860);
    page.show();
    loadCtLike(*project);
    page.updateDataVisualization();
    auto *standard = dynamic_cast<StandardToolPanel *>(page.toolPanel());
    AnnotationPanel *panel = standard ? standard->panel() : nullptr;
    if (!panel)
        return 3;
    // Chooses a tool by its visible text and returns its action, which the panel's controller
    // keeps owning. An unknown text leaves the chooser as it is and gives nullptr.
    const auto tool = [&](const QString &text) -> AnnotationAction * {
        QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == text)
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (entry.text == text)
                return entry.action.get();
        return nullptr;
    };
    // The image views are repainted at once, so the picture shows the state just set instead of
    // waiting for the event loop.
    const auto shoot = [&](const QString &name) {
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, name, 4);
    };

    // Runs once app.exec() has started the event loop. Capturing main's locals by reference works
    // because main stays inside exec() until the exit call below.
    QTimer::singleShot(0, &app, [&] {
        page.resetViews(false);
        // The region of interest around the organ, the outside masked.
        if (dynamic_cast<DefineROIAction *>(tool("Define Region of Interest"))) {
            // currentWidget() is this tool's page only because tool() has just switched to it.
            QWidget &roi = *Testing::control<QStackedWidget>(*panel, "ToolPages")->currentWidget();
            const char *const spins[6] = {"SpinnerLowX", "SpinnerUpX",  "SpinnerLowY",
                                          "SpinnerUpY",  "SpinnerLowZ", "SpinnerUpZ"};
            // Paired with the names above by index: SpinnerLowX gets 20, SpinnerUpX 50, and so on
            // to SpinnerUpZ with 8.
            const int margins[6] = {20, 50, 22, 40, 6, 8};
            for (int i = 0; i < 6; ++i)
                Testing::control<QSpinBox>(roi, spins[i])->setValue(margins[i]);
            shoot("region-of-interest.png");
            // Clicked only after the picture is saved, so that the region does not carry over into
            // the tools that follow.
            Testing::control<QPushButton>(roi, "ResetROIButton")->click();
        }
        tool("Slice Interpolation");
        shoot("slice-interpolation.png");
        tool("Refine");
        shoot("refine.png");
        tool("Replace Values");
        shoot("replace-values.png");

        // A drag that pulls the organ's right edge outwards, shown live before release.
        if (auto *deform
            = dynamic_cast<InteractiveDeformationAction *>(tool("Interactive Deformation"))) {
            panel->sharedState().brush.radius = 14.0f;
            // Assigning the radius notifies nobody, so the change is announced by hand.
            panel->sharedState().brush.changed.emitSignal(false);
            GUI::SliceView &axial = page.display().sliceView(Slice::Axial);
            const SharedImage &frame = *project->currentDataSet()->image()->get(0);
            // Maps a voxel of slice 20, the organ's centre, through world space to a position in
            // the axial view. The explicit Vector2d copies the result, because head<2>() is only
            // an expression over a temporary.
            const auto pixel = [&](double x, double y) {
                const Eigen::Vector3d world = frame.pixelToWorld(Eigen::Vector3d(x, y, 20.0));
                return Eigen::Vector2d(axial.glSliceView().viewState().project(world).head<2>());
            };
            using E = GUI::InputEvent;
            // Starts inside the organ, 10 pixels right of its centre, and moves twice by (8, -3).
            // A move names no changed button but still reports the left one as held.
            axial.handleInputEvent(E::mouse(E::Press, E::Left, E::Left, pixel(58, 50)));
            axial.handleInputEvent(E::mouse(E::Move, E::NoButton, E::Left, pixel(66, 47)));
            axial.handleInputEvent(E::mouse(E::Move, E::NoButton, E::Left, pixel(74, 44)));
            shoot("deformation-drag.png");
            // Released where the last move ended, so the release adds no further motion.
            axial.handleInputEvent(E::mouse(E::Release, E::Left, 0, pixel(74, 44)));
            shoot("deformation-applied.png");
            static_cast<void>(deform);
        }
        // Ends the event loop; the folder's exit code becomes the return value of app.exec() and
        // so of the program.
        app.exit(folder.exitCode());
    });
    return app.exec();
}
