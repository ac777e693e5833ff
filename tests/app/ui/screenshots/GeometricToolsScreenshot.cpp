// Renders the project window with the geometric tools at work into PNGs for a visual check:
// landmarks of two types, a box and a line placed with the mouse and listed in the Geometric
// Annotations page, then a measurement line in the Measurements page, its end point dragged in the
// 3D view (that picture read from the screen):
// geometric_tools_screenshot <output folder>. Run under a real display server:
// xvfb-run -a -s "-screen 0 1920x1200x24" build/bin/geometric_tools_screenshot <folder>.
#include "../GeometricShell.h"
#include "VindraResources.h"
#include "common/ui/UiHelpers.h"
#include "support/SampleProjectOnDisk.h"

#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>

#include <cmath>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "geometric_tools_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Resources::init();
    QuarvexVindra::registerGlobals();

    Testing::TemporaryDirectory root;
    const QString projectFolder = QString::fromStdString(root.path()) + "/project";
    Testing::writeSampleProjectOnDisk(projectFolder, 2, Testing::SampleLayers::LabelsAndMarks);
    Testing::GeometricShell shell(projectFolder);
    QWidget *window = shell.application->window();

    if (!shell.chooseTool("Geometric Annotations"))
        return 1;
    GUI::SliceView &axial = shell.sliceView(Slice::Axial);
    GUI::SliceView &coronal = shell.sliceView(Slice::Coronal);
    using S = Testing::GeometricShell;
    const auto landmark = [&](int type, QPoint offset) {
        shell.chooseType(type);
        shell.clickButton("AddLandmark");
        shell.clickCanvas(S::canvasPoint(axial, offset));
    };
    landmark(0, {-40, -30});
    landmark(0, {30, -25});
    landmark(1, {5, 45});
    shell.chooseType(2);
    shell.clickButton("AddBoundingBox");
    shell.clickCanvas(S::canvasPoint(axial, {-25, -15}));
    shell.clickCanvas(S::canvasPoint(axial, {20, 25}));
    shell.clickCanvas(S::canvasPoint(coronal, {0, -10}));
    shell.chooseType(3);
    shell.clickButton("AddLineMeasurement");
    shell.clickCanvas(S::canvasPoint(axial, {-60, 15}));
    shell.clickCanvas(S::canvasPoint(axial, {-15, 35}));
    folder.save(window, "geometric-annotations.png", 10);

    // The landmark type chosen again: the page shows the landmark controls.
    shell.chooseType(0);
    folder.save(window, "geometric-annotations-landmark-type.png", 10);

    if (!shell.chooseTool("Measurements"))
        return 1;
    shell.clickButton("Add");
    shell.clickCanvas(S::canvasPoint(axial, {-50, -40}));
    shell.clickCanvas(S::canvasPoint(axial, {45, 30}));
    folder.save(window, "measurements.png", 10);

    // The line's end point dragged in the 3D view, read back from the screen.
    GUI::VolumeView &volume = shell.annotationPage().display().view3D();
    const Eigen::Vector3d end = S::worldAt(axial, S::canvasPoint(axial, {45, 30}));
    const Eigen::Vector3d shown = volume.glView().viewState().project(end);
    const QPoint from(volume.viewport().x() + int(std::lround(shown.x())),
                      volume.viewport().y() + int(std::lround(shown.y())));
    shell.dragCanvas(from, from + QPoint(40, -50));
    for (int round = 0; round < 10; ++round)
        QApplication::processEvents();  // the views repaint
    folder.saveScreenArea(window, window->frameGeometry(), "measurements-3d.png");
    return folder.exitCode();
}
