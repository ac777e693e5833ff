// Renders the annotation page with the connected-components tool chosen and a label map's
// components shown, for looking at the page under a virtual display:
//   components_screenshot <page.png> [menu.png]
// The page shows the components in their pale colours, one assigned component in its label's
// colour and the popup naming the component under the cursor; the second picture shows the
// label menu of a click.
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/labelmap/ui/ConnectedComponentsAction.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InputEvent.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace Quarvex;

namespace {

// Builds a small synthetic CT project in memory, shows it in a real annotation page and saves one
// or two pictures of it. The main function sets up the page and data, connects a handler to the
// tool's state signal, and only then chooses the tool. From there the work runs inside the event
// loop: the handler waits for the component analysis, a first timer assigns a component and places
// the cursor, and a second one grabs the pictures and ends the program. The volume size here is
// shared by the metadata, the voxel loops and the index arithmetic, so these stay in step.
constexpr int kWidth = 96, kHeight = 96, kSlices = 32;

// Returns a project with one layer of three labels and one data set description, but no voxels;
// loadDataSet supplies those and relies on the descriptor added here being the first.
std::unique_ptr<Project> componentsProject()
{
    std::vector<ProjectLayers::PixelwiseLabelType> types(3);
    const char *names[] = {"Liver", "Kidney", "Spleen"};
    const Eigen::Vector4d colors[]
        = {{0.85, 0.25, 0.2, 1.0}, {0.25, 0.45, 0.95, 1.0}, {0.3, 0.8, 0.35, 1.0}};
    for (int i = 0; i < 3; ++i) {
        types[std::size_t(i)].name = names[i];
        // Label values start at 1 because 0 marks unlabelled voxels; loadDataSet writes these same
        // numbers, so Liver is 1, Kidney 2 and Spleen 3.
        types[std::size_t(i)].value = uint8_t(i + 1);
        types[std::size_t(i)].color = colors[i];
    }
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<Project::PixelwiseLayer>("Organs", "organs", types));
    auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
    ImageMetadata metadata;
    metadata.width = kWidth;
    metadata.height = kHeight;
    metadata.slices = kSlices;
    metadata.channels = 1;
    metadata.images = 1;
    metadata.modality = int32_t(Modality::CT);
    metadata.spacing = Eigen::Vector3d(1.0, 1.0, 1.0);
    DataSource source;
    source.path = "/images/abdomen.nii";
    project->addDummyDescriptor(DataDescriptor::create(*project, "Abdomen", metadata, source));
    return project;
}

// Two touching spheres of Liver, a Kidney box, a Spleen blob and a few specks of Liver, in an
// image that shows them a little brighter than their surroundings.
void loadDataSet(Project &project)
{
    auto pixels
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kWidth, kHeight, kSlices));
    auto labels
        = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, kWidth, kHeight, kSlices));
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const auto sphere = [&](int cx, int cy, int cz, int r) {
                    return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r;
                };
                uint8_t v = 0;
                // The centres are 22 voxels apart and the radii add up to 23, so the spheres share
                // a thin overlap: along y 40, z 16 the left one reaches x 42 and the right one
                // begins at x 41. They therefore form a single connected piece.
                if (sphere(30, 40, 16, 12) || sphere(52, 40, 16, 11))
                    v = 1;
                if (x >= 62 && x < 80 && y >= 62 && y < 82 && z >= 8 && z < 24)
                    v = 2;
                if (sphere(24, 72, 16, 8))
                    v = 3;
                // One speck is a single voxel, the other a column of three slices; both lie apart
                // from the spheres, so they are components of their own.
                if ((x == 78 && y == 18 && z == 16) || (x == 12 && y == 14 && z >= 15 && z <= 17))
                    v = 1;
                // x runs fastest, then y, then z. The lookup of the Kidney box in main uses the
                // same order.
                const std::size_t i = std::size_t((z * kHeight + y) * kWidth + x);
                labels->pointer()[i] = v;
                const double d = (x - 48) * (x - 48) + (y - 48) * (y - 48);
                // A disc of radius 44 gets 300 and the rest 40, labelled voxels gain 500, and the
                // last term adds a texture of 0 to 39. At (30, 40, 16) this gives 300 + 500 + 778
                // % 40 = 818.
                pixels->pointer()[i] = uint16_t((d < 44 * 44 ? 300 : 40) + (v ? 500 : 0)
                                                + ((x * 7 + y * 13 + z * 3) % 40));
            }
    auto image = std::make_unique<SharedImageSet>();
    image->setModality(Modality::CT);
    image->add(std::make_shared<SharedImage>(std::move(pixels)));
    auto labelMap = std::make_unique<SharedImageSet>();
    labelMap->setModality(Modality::Label);
    labelMap->add(std::make_shared<SharedImage>(std::move(labels)));
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    labelMaps.push_back(std::move(labelMap));
    project.setCurrentDataSet(
        DataSet::load(*project.descriptors()[0], std::move(image), std::move(labelMaps), true));
    project.currentDataSet()->pixelwise()->setHasData(0, true, false);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: components_screenshot <page.png> [menu.png]\n");
        return 2;
    }
    UI::applyApplicationStyle(app);
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    auto project = componentsProject();
    AnnotationView page(*project, nullptr, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 900);
    // The page sits at the screen's origin because the later grab copies the screen area that
    // starts at (0, 0).
    page.move(0, 0);
    page.show();
    loadDataSet(*project);
    page.updateDataVisualization();

    auto *panel = dynamic_cast<AnnotationPanel *>(page.findChild<QWidget *>("AnnotationToolPanel"));
    ConnectedComponentsAction *tool = nullptr;
    for (const auto &entry : panel->controller().actions())
        if (entry.text == "Connected Components")
            tool = dynamic_cast<ConnectedComponentsAction *>(entry.action.get());
    if (!panel || !tool) {
        std::fprintf(stderr, "the connected components tool is not registered\n");
        return 1;
    }

    // Serves as a one-time latch: it becomes 2 once the pictures are scheduled, so later state
    // changes, including any caused by the assignment below, don't schedule them again. The exit
    // code comes from app.exit instead.
    int status = 1;
    ConnectedComponentsTool &logic = tool->tool();
    logic.signalStateChanged.connect([&] {
        if (logic.components().awaitedAnalysis()
            || logic.components().stage() != ConnectedComponentsLogic::Stage::Assigning
            || status != 1)
            return;
        status = 2;
        // A zero timer postpones the work until control is back in the event loop, so the
        // components are not changed while the signal is still being delivered. The references it
        // captures stay valid because main's locals live until app.exec returns.
        QTimer::singleShot(0, [&] {
            page.resetViews(false);
            // The Kidney box goes to its label; the rest stays to be assigned.
            const auto *components
                = logic.components().installed().componentImage().get()->mem()->as<uint8_t>();
            // Voxel (70, 70, 16) lies inside the Kidney box, so the value read there is the number
            // of that box's component, whatever order the analysis numbered them in.
            const uint8_t box
                = components->pointer()[std::size_t((16 * kHeight + 70) * kWidth + 70)];
            logic.components().installed().assign(box, 2);
            Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
            // The popup over the left sphere, where the cursor stands in the axial view.
            GUI::View &axial = *page.display().view(1);
            const Eigen::Vector3d world = project->currentDataSet()->image()->get()->pixelToWorld(
                Eigen::Vector3d(30, 40, 16));
            // The projection depends on the current view state, so the views are reset before this
            // point. The result is relative to the axial view, and its viewport origin is added to
            // get a position in the widget.
            const Eigen::Vector2d at = axial.glView().viewState().project(world).head<2>();
            const QPoint global
                = Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")
                      ->mapToGlobal(QPoint(axial.viewport().x(), axial.viewport().y())
                                    + QPoint(int(at.x()), int(at.y())));
            QCursor::setPos(global);
            axial.handleInputEvent(GUI::InputEvent::mouse(GUI::InputEvent::Move, 0, 0, at));
            // The pause lets the event loop handle pending painting before the screen is read. The
            // global position is captured by value because it belongs to the outer handler, which
            // has returned by the time this runs.
            QTimer::singleShot(50, [&, global] {
                QScreen *screen = QGuiApplication::primaryScreen();
                // Grabbing the screen rather than the page widget also takes in separate windows
                // lying over it, such as a popup.
                bool saved = screen->grabWindow(0, 0, 0, page.width(), page.height())
                                 .save(QString::fromLocal8Bit(argv[1]));
                if (argc > 2) {
                    std::unique_ptr<QMenu> menu = tool->labelMenu(1);
                    menu->setStyleSheet(app.styleSheet());
                    menu->popup(global);
                    // The grab stands before the && so that the menu picture is written even if
                    // the page picture failed; success needs both.
                    saved = menu->grab().save(QString::fromLocal8Bit(argv[2])) && saved;
                    menu->close();
                }
                app.exit(saved ? 0 : 1);
            });
        });
    });
    QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
    // The choice is made after the handler is connected, so a state change it sets off can't go
    // unnoticed.
    for (int i = 0; i < chooser->count(); ++i)
        if (chooser->itemText(i) == "Connected Components")
            chooser->setCurrentIndex(i);
    return app.exec();
}
