/*
 * Places measurement lines by synthetic mouse clicks in a slice view and from given points, then
 * checks their lengths, ids, order and drawing. The display has to show the image, be laid out and
 * be fitted before any click, because click() turns world points into pixels with the view's
 * current state.
 */
#include "tools/geometric/MeasurementLines.h"

#include "GeometricFixture.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;
using GUI::InputEvent;

namespace {

using V = Eigen::Vector3d;

// Moves to the pixel before pressing, then releases at the same place, so the view gets a whole
// click and no drag. The third argument of mouse() is Left on the press and 0 on the release.
void click(GUI::View &view, const V &world)
{
    const Eigen::Vector2d px = view.glView().viewState().project(world).head<2>();
    view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, px));
    view.handleInputEvent(
        InputEvent::mouse(InputEvent::Press, InputEvent::Left, InputEvent::Left, px));
    view.handleInputEvent(InputEvent::mouse(InputEvent::Release, InputEvent::Left, 0, px));
}

}  // namespace

TEST(MeasurementLines, LinesArePlacedInTheViewsAndMeasuredInMillimetres)
{
    // Voxels of 0.5 x 0.5 x 3 mm: lengths are world millimetres whatever the voxel grid.
    GeometricProject project(64, 64, 11, 1, V(0.5, 0.5, 3.0));
    GUI::RadiologyDisplay display;
    display.showData(project.dataSet().image());
    display.resize(QSize(800, 800));
    display.relayout();
    for (int plane = 0; plane < 3; ++plane)
        display.sliceView(plane).fitToData();
    MeasurementLines lines;
    lines.setViews(DisplayWidgetMultiAdapter(&display), project.dataSet().image());
    std::vector<MeasurementLines::Id> changed;
    lines.signalChanged.connect([&](MeasurementLines::Id id) { changed.push_back(id); });

    // Two clicks in the sagittal view: 6 mm along y, 8 mm along z.
    const MeasurementLines::Id first = lines.add();
    EXPECT_TRUE(lines.placing(first));
    GUI::SliceView &sagittal = display.sliceView(1);
    // The length is sqrt(6² + 8²) = 10 mm. Counted in voxels it would be 12 by 8/3, about 12.29,
    // so a mix-up of units would show in the label.
    click(sagittal, V(0, -3, -6));
    click(sagittal, V(0, 3, 2));
    EXPECT_FALSE(lines.placing(first));
    EXPECT_EQ(lines.labelText(first), "10.00 mm");
    EXPECT_FALSE(changed.empty());
    // Only the last id is compared, which leaves open how often the signal fires during the two
    // clicks.
    EXPECT_EQ(changed.back(), first);
    const auto log = Testing::recordView(sagittal);
    EXPECT_TRUE(Testing::DrawLogInspector(log).hasText(sagittal.name(), "10.00 mm"));

    // A line from points is complete; the file's order is the order of addition.
    const MeasurementLines::Id second = lines.add({V(0, 0, 0), V(3, 4, 0)});
    EXPECT_FALSE(lines.placing(second));
    EXPECT_EQ(lines.labelText(second), "5.00 mm");
    EXPECT_EQ(lines.ids(), (std::vector<MeasurementLines::Id>{first, second}));
    EXPECT_EQ(lines.allPoints()[1], (MeasurementFile::Points{V(0, 0, 0), V(3, 4, 0)}));

    // Removed lines leave the views.
    lines.removeAll();
    EXPECT_TRUE(lines.empty());
    for (const auto &v : display.views())
        EXPECT_TRUE(v->glView().objects().empty()) << v->name();
}
