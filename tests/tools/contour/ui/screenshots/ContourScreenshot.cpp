// Renders the annotation page with the "Draw Contour" tool into PNGs for a visual check: an
// ultrasound-like sequence in which a bright disc moves across the frames; a contour of the first
// label accepted on the first frame, a refined spline of the second label being drawn (its
// preview shown), then the list of all frames after a propagation; last a smart spline of the
// second label placed around a still, dark cyst (the path along its rim to the mouse shown),
// then closed.
// contour_screenshot <output folder>, under a real display server.
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/ProjectSortFilter.h"
#include "support/Controls.h"
#include "tools/contour/ui/DrawContourAction.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/annotation/ui/PageFixture.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <cmath>

using namespace Quarvex;

namespace {

constexpr int kW = 160, kH = 120, kFrames = 8;

double centreX(int f)
{
    return 55.0 + 6.0 * f;
}

void loadSequence(Project &project)
{
    auto image = std::make_unique<SharedImageSet>();
    image->setModality(Modality::Ultrasound);
    for (int f = 0; f < kFrames; ++f) {
        auto pixels = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, kW, kH, 1));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double r = std::hypot(x - centreX(f), y - 60.0);
                // A still, dark cyst above on the right (its rim at 1 on this scale).
                const double cyst = std::hypot((x - 128.0) / 20.0, (y - 30.0) / 13.0);
                pixels->at(x, y, 0) = float((30 + 160.0 / (1.0 + std::exp((r - 22.0) / 1.5))
                                             + 10 * std::sin(x * 0.31) * std::cos(y * 0.23))
                                            * (1.0 - 0.8 / (1.0 + std::exp((cyst - 1.0) * 12.0))));
            }
        auto frame = std::make_shared<SharedImage>(std::move(pixels));
        frame->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
        image->add(frame);
    }
    project.setCurrentDataSet(DataSet::load(*project.descriptors()[0], std::move(image), {}, true));
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "contour_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    auto project = Testing::pageProject(1, kFrames, Modality::Ultrasound);
    ProjectLayers::PixelwiseLabelType wall;
    wall.name = "Wall";
    wall.value = 2;
    wall.color = Eigen::Vector4d(0.2, 0.6, 1.0, 1.0);
    project->pixelwise()->types().push_back(wall);
    ProjectSortFilter sortFilter(*project);
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 900);
    page.show();
    loadSequence(*project);
    page.updateDataVisualization();
    auto *standard = dynamic_cast<StandardToolPanel *>(page.toolPanel());
    AnnotationPanel *panel = standard ? standard->panel() : nullptr;
    if (!panel)
        return 3;

    QTimer::singleShot(0, &app, [&] {
        page.resetViews(false);
        QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Draw Contour")
                chooser->setCurrentIndex(i);
        DrawContourAction *tool = nullptr;
        for (const auto &entry : panel->controller().actions())
            if (entry.text == "Draw Contour")
                tool = dynamic_cast<DrawContourAction *>(entry.action.get());
        if (!tool) {
            app.exit(4);
            return;
        }
        DrawContourLogic &logic = tool->contourLogic();
        auto *toolPage = panel->findChild<QWidget *>(QStringLiteral("AnnotationActionDrawContour"));
        auto *refine = toolPage->findChild<QCheckBox *>(QStringLiteral("RefineCheckBox"));
        DataSet *dataSet = project->currentDataSet();
        const InteractiveViewAdapter view = tool->displayAdapter.view2D(0);
        if (!view) {
            app.exit(5);
            return;
        }
        const GlView &glView = view.view()->glView();
        auto world = [&](double x, double y) {
            return dataSet->image()->get(-1)->pixelToWorld({x, y, 0.0});
        };
        auto outline = [&](double cx, double cy, double r, int n) {
            for (int i = 0; i < n; ++i) {
                const double a = 2.0 * M_PI * i / n;
                const bool last = i + 1 == n;
                Manipulator *m = logic.drawingSession().manipulator();
                const int button = last ? GUI::InputEvent::Right : GUI::InputEvent::Left;
                const Eigen::Vector3d p = world(cx + r * std::cos(a), cy + r * std::sin(a));
                m->press(p, button, 0, glView);
                m->release(p, button, 0, glView);
            }
        };
        auto select = [&](uint64_t position) {
            panel->sharedState().labelMap.active = {position};
            panel->sharedState().labelMap.changed.emitSignal();
        };

        // Frame 0: the disc outlined with label "Organ", accepted.
        select(1);
        logic.draw();
        outline(centreX(0), 60, 22, 8);
        logic.drawingSession().accept();
        // A refined spline of "Wall" being drawn around the disc's right side.
        select(2);
        refine->setChecked(true);
        logic.draw();
        outline(centreX(0) + 30, 62, 9, 6);
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "contour-drawing.png", 4);

        // Accept it, outline the disc on the last frame and propagate between the two.
        logic.drawingSession().accept();
        select(1);
        refine->setChecked(false);
        dataSet->image()->selection().setFocus(kFrames - 1);
        logic.draw();
        outline(centreX(kFrames - 1), 60, 22, 8);
        logic.drawingSession().accept();
        logic.direction.setValue(1);
        logic.propagateContours();
        dataSet->image()->selection().setFocus(3);
        logic.operation.setValue(DrawContourLogic::Propagate);
        if (auto *all
            = toolPage->findChild<QRadioButton *>(QStringLiteral("radioButtonViewAllFrames")))
            all->setChecked(true);
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "contour-propagated.png", 4);
        folder.save(toolPage, "contour-panel.png", 4);

        // A smart spline of "Wall" around the cyst: clicks a few pixels off its rim, the mouse
        // resting beside the rim before the last one; then closed with the right button.
        logic.operation.setValue(DrawContourLogic::Draw);
        select(2);
        toolPage->findChild<QComboBox *>(QStringLiteral("ContourTypeComboBox"))
            ->setCurrentText(QStringLiteral("Smart Spline"));
        logic.draw();
        const int clicks = 6;
        auto beside = [&](int i) {
            const double a = 2.0 * M_PI * i / clicks + 0.4, off = i % 2 ? -4.0 : 4.0;
            return world(128.0 + (20.0 + off) * std::cos(a), 30.0 + (13.0 + off) * std::sin(a));
        };
        for (int i = 0; i + 1 < clicks; ++i) {
            logic.drawingSession().manipulator()->press(beside(i), GUI::InputEvent::Left, 0,
                                                        glView);
            logic.drawingSession().manipulator()->release(beside(i), GUI::InputEvent::Left, 0,
                                                          glView);
        }
        logic.drawingSession().manipulator()->move(beside(clicks - 1), 0, 0, glView);
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "contour-smart-spline.png", 4);
        // The closing click completes and accepts the contour: no manipulator is left for the
        // release.
        logic.drawingSession().manipulator()->press(beside(clicks - 1), GUI::InputEvent::Right, 0,
                                                    glView);
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "contour-smart-spline-accepted.png", 4);
        app.exit(folder.exitCode());
    });
    return app.exec();
}
