#pragma once

// The frames of ContourScene shown in the 2D view of a radiology display, with the panel's
// shared state and the undo logic linked as a panel links them, and the contour tool's logic
// started on them. Its messages are recorded.

#include "../framework/LinkedUndo.h"
#include "ContourScene.h"
#include "tools/contour/DrawContourLogic.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QString>

#include <utility>
#include <vector>

namespace Quarvex::Testing {

struct ContourToolScene : ContourScene, LinkedUndo
{
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    std::unique_ptr<DrawContourLogic> logic;
    std::vector<std::pair<QString, QString>> messages;

    explicit ContourToolScene(int frames = 5, int slices = 1)
        : ContourScene(frames, 64, 64, slices)
    {
        GUI::SliceView &view = display.view2D();
        view.setVisibleData({dataSet->image(), &labelMap()});
        view.glSliceView().setViewportSize(256, 256);
        view.fitToData();
        for (const auto &layer : project->pixelwiseLayers())
            shared.labelMap.layers.push_back(layer.get());
        shared.synchronizeLayer(*project);
        linkUndo(project.get(), dataSet.get(), shared, DisplayWidgetMultiAdapter(&display));
        logic = start<DrawContourLogic>();
        auto record = [this](const QString &title, const QString &text) {
            messages.emplace_back(title, text);
        };
        logic->showInformation = record;
        logic->showError = record;
    }
    ~ContourToolScene()
    {
        context.active = false;
        logic->deactivate();
        logic.reset();
    }

    void selectLabel(uint64_t position)
    {
        shared.labelMap.active = {position};
        shared.labelMap.changed.emitSignal();
    }
    void showFrame(int frame) { dataSet->image()->selection().setFocus(frame); }
    /// World point of a pixel of the shown frame.
    Eigen::Vector3d world(double x, double y) const
    {
        return image().get(-1)->pixelToWorld({x, y, 0.0});
    }
    /// A manipulator press (and release) at a pixel.
    void click(double x, double y, int button = GUI::InputEvent::Left, int modifiers = 0)
    {
        Manipulator *m = logic->drawingSession().manipulator();
        const GlView &view = display.view2D().glView();
        m->press(world(x, y), button, modifiers, view);
        m->release(world(x, y), button, modifiers, view);
    }
    void drag(double x0, double y0, double x1, double y1, int button = GUI::InputEvent::Left)
    {
        Manipulator *m = logic->drawingSession().manipulator();
        const GlView &view = display.view2D().glView();
        m->press(world(x0, y0), button, 0, view);
        m->move(world(x1, y1), button, 0, view);
        m->release(world(x1, y1), button, 0, view);
    }
    /// Draws a closed polygon of the current kind through pixel points and closes it with a
    /// right click on the last one.
    void drawThrough(const std::vector<std::array<double, 2>> &points)
    {
        logic->draw();
        for (std::size_t i = 0; i + 1 < points.size(); ++i)
            click(points[i][0], points[i][1]);
        click(points.back()[0], points.back()[1], GUI::InputEvent::Right);
    }
};

}  // namespace Quarvex::Testing
