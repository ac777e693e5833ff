#include "tools/geometric/GeometricAnnotationsTool.h"

#include "GeometricFixture.h"
#include "views/annotation/Interaction.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <variant>

using namespace Quarvex;
using namespace Quarvex::Testing;
using GUI::InputEvent;

namespace {

using V = Eigen::Vector3d;
using Tool = GeometricAnnotationsTool;

/// Types of the "Marks" layer (GeometricFixture.h).
constexpr unsigned kTip = 0, kLesion = 1, kFemur = 2, kApex = 3;

/// The tool active on a dataset shown in a radiology display without a window: a 64 x 64 x
/// slices image of 1 mm voxels centred on the origin; the axial view at z = 0, 1 pixel = 1 mm.
struct ToolFixture
{
    explicit ToolFixture(int slices = 9)
        : project(64, 64, slices)
    {
        display.showData(project.dataSet().image());
        display.resize(QSize(800, 800));
        display.relayout();
        for (const auto &v : display.views())
            if (auto *s = dynamic_cast<GUI::SliceView *>(v.get())) {
                s->fitToData();
                s->glSliceView().setZoom(s->glSliceView().scale());  // 1 px = 1 mm
            }
        tool.setDisplay(DisplayWidgetMultiAdapter(&display));
        tool.setDataSet(&project.dataSet());
        tool.activate();
        // As the panel does: the views' mouse reaches the tool through the hook.
        input.install(DisplayWidgetMultiAdapter(&display));
    }

    /// The 2D view for a single slice, else the axial view.
    GUI::View &view() const
    {
        return project.dataSet().image()->img()->descriptor().slices > 1
                   ? static_cast<GUI::View &>(display.sliceView(0))
                   : static_cast<GUI::View &>(display.view2D());
    }
    Eigen::Vector2d pixel(GUI::View &v, const V &world) const
    {
        return v.glView().viewState().project(world).head<2>();
    }
    bool press(const V &world, GUI::View *v = nullptr)
    {
        GUI::View &target = v ? *v : view();
        return target
            .handleInputEvent(InputEvent::mouse(InputEvent::Press, InputEvent::Left,
                                                InputEvent::Left, pixel(target, world)))
            .consumed;
    }
    bool drag(const V &world, GUI::View *v = nullptr)
    {
        GUI::View &target = v ? *v : view();
        return target
            .handleInputEvent(InputEvent::mouse(InputEvent::Move, InputEvent::NoButton,
                                                InputEvent::Left, pixel(target, world)))
            .consumed;
    }
    bool hover(const V &world, GUI::View *v = nullptr)
    {
        GUI::View &target = v ? *v : view();
        return target
            .handleInputEvent(
                InputEvent::mouse(InputEvent::Move, InputEvent::NoButton, 0, pixel(target, world)))
            .consumed;
    }
    bool release(const V &world, GUI::View *v = nullptr)
    {
        GUI::View &target = v ? *v : view();
        return target
            .handleInputEvent(
                InputEvent::mouse(InputEvent::Release, InputEvent::Left, 0, pixel(target, world)))
            .consumed;
    }
    void click(const V &world, GUI::View *v = nullptr)
    {
        hover(world, v);
        press(world, v);
        release(world, v);
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = {}, bool press = true, bool repeat = false,
             int scanCode = 0)
    {
        ToolInput in = ToolInput::keyPress(key, modifiers, repeat);
        if (!press)
            in.type = ToolInput::Type::KeyRelease;
        in.nativeScanCode = quint32(scanCode);
        return tool.input(in);
    }
    /// A press or release of the left button at an exact world point of the axial view.
    bool mouseAt(ToolInput::Type type, const V &world)
    {
        ToolInput in;
        in.type = type;
        in.button = InputEvent::Left;
        in.buttons = type == ToolInput::Type::Press ? InputEvent::Left : 0;
        in.world = world;
        in.view = &display.sliceView(0);
        return tool.input(in);
    }
    const std::vector<GeometricAnnotation> &frame() const { return project.layer().data()[0]; }
    void chooseType(unsigned type)
    {
        tool.list().selection().select(tool.list().model().index(int(type), 0),
                                       QItemSelectionModel::ClearAndSelect);
    }

    GeometricProject project;
    GUI::RadiologyDisplay display;
    PointSettings landmarks;
    AnnotationActionSharedState::LineSettings lines;
    Tool tool{landmarks, lines};
    ToolInputHook input{[this](const ToolInput &in) { return tool.input(in); }, false, true};
};

}  // namespace

TEST(GeometricAnnotationsTool, PlacesLandmarksLinesAndBoxesWithTheMouse)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    // A click without an add mode places nothing and is not taken.
    EXPECT_FALSE(f.press(V(3, 4, 0)));
    f.release(V(3, 4, 0));
    EXPECT_TRUE(f.frame().empty());

    // One landmark per add mode; it is focused and the mode ends.
    f.tool.addingLandmark = true;
    f.click(V(3, 4, 0));
    EXPECT_FALSE(f.tool.addingLandmark);
    f.click(V(10, 4, 0));
    ASSERT_EQ(f.frame().size(), 1u);
    EXPECT_EQ(f.frame()[0], annotation(kTip, V(3, 4, 0)));
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));

    // A line: click, move, click.
    f.chooseType(kFemur);
    f.tool.addingLine = true;
    f.click(V(-10, 0, 0));
    f.hover(V(0, 5, 0));
    EXPECT_EQ(f.tool.lines().preview().end(), V(0, 5, 0)) << "the second point follows the mouse";
    f.click(V(20, 0, 0));
    ASSERT_EQ(f.frame().size(), 2u);
    EXPECT_EQ(f.frame()[1], annotation(kFemur, Geometry::LineSegment(V(-10, 0, 0), V(20, 0, 0))));
    EXPECT_FALSE(f.tool.addingLine);
    EXPECT_FALSE(f.tool.lines().preview().end()) << "the next line starts afresh";

    // A box on a volume: two corners in the axial plane, the depth from the sagittal view, which
    // moved to the box's middle after the second click.
    f.chooseType(kLesion);
    f.tool.addingBox = true;
    f.click(V(-6, -4, 0));
    f.click(V(6, 8, 0));
    ASSERT_TRUE(f.tool.boxes().secondCorner());
    GUI::SliceView &sagittal = f.display.sliceView(1);
    EXPECT_NEAR(sagittal.glSliceView().slice().slice().center().x(), 0.0, 1e-9);
    f.click(V(0, 2, 3), &sagittal);
    ASSERT_EQ(f.frame().size(), 3u);
    const auto &box = std::get<Geometry::AlignedBox>(f.frame()[2].geometry);
    EXPECT_TRUE(box.min.isApprox(V(-6, -4, 0)));
    EXPECT_TRUE(box.max.isApprox(V(6, 8, 3)));
    EXPECT_FALSE(f.tool.addingBox);
    EXPECT_EQ(f.tool.boxes().preview(), nullptr);
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 2));
}

TEST(GeometricAnnotationsTool, BoxCornersInAndOffThePlane)
{
    // On a volume, a second click 0.001 off the first corner's plane still counts as in-plane;
    // 0.0011 off adds the box at once.
    for (const double off : {0.001, 0.0011}) {
        ToolFixture f;
        f.chooseType(kLesion);
        f.tool.addingBox = true;
        f.click(V(-6, -4, 0));
        f.mouseAt(ToolInput::Type::Press, V(6, 8, off));
        f.mouseAt(ToolInput::Type::Release, V(6, 8, off));
        EXPECT_EQ(f.frame().size(), off > 0.001 ? 1u : 0u) << off;
        EXPECT_EQ(bool(f.tool.boxes().secondCorner()), off <= 0.001) << off;
    }
    // On a 2D image the second click adds the box: no third extent, shown one unit deep.
    ToolFixture flat(1);
    flat.chooseType(kLesion);
    flat.tool.addingBox = true;
    flat.click(V(-6, -4, 0));
    flat.hover(V(6, 8, 0));
    ASSERT_NE(flat.tool.boxes().preview(), nullptr);
    EXPECT_TRUE(flat.tool.boxes().preview()->extent().isApprox(V(12, 12, 1)));
    flat.click(V(6, 8, 0));
    ASSERT_EQ(flat.frame().size(), 1u);
    const auto &box = std::get<Geometry::AlignedBox>(flat.frame()[0].geometry);
    EXPECT_EQ(box.max.z() - box.min.z(), 0.0);
    EXPECT_TRUE(flat.tool.boxes().editor().enabled()) << "the new box is focused and editable";
    EXPECT_TRUE(flat.tool.boxes().editBox().extent().isApprox(V(12, 12, 1)));
}

TEST(GeometricAnnotationsTool, FirstPressFocusesASecondDragsEvenBeyondTheRadius)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    layer.add(0, annotation(kTip, V(0, 0, 0)));
    layer.add(0, annotation(kTip, V(30, 0, 0)));
    layer.clearFocus();
    std::vector<std::optional<Tool::Cursor>> cursors;
    f.tool.signalCursor.connect([&](std::optional<Tool::Cursor> c) { cursors.push_back(c); });

    f.hover(V(8, 0, 0));
    EXPECT_EQ(f.tool.cursor(), Tool::Cursor::PointingHand);
    EXPECT_TRUE(f.press(V(8, 0, 0)));
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));
    EXPECT_EQ(f.frame()[0], annotation(kTip, V(0, 0, 0))) << "the first press only focuses";
    EXPECT_TRUE(f.release(V(8, 0, 0)));

    EXPECT_TRUE(f.press(V(2, 0, 0)));
    EXPECT_EQ(f.tool.cursor(), Tool::Cursor::ClosedHand);
    f.drag(V(12, 5, 0));
    f.drag(V(50, 5, 0));
    EXPECT_EQ(f.frame()[0], annotation(kTip, V(50, 5, 0)));
    EXPECT_EQ(f.frame()[1], annotation(kTip, V(30, 0, 0)));
    f.release(V(50, 5, 0));
    f.hover(V(-20, 0, 0));
    EXPECT_EQ(f.tool.cursor(), Tool::Cursor::Arrow);
    EXPECT_FALSE(f.press(V(-20, 0, 0))) << "nothing under the mouse: the views get the press";
    f.release(V(-20, 0, 0));

    // Leaving the tool releases its cursor.
    f.tool.deactivate();
    EXPECT_EQ(cursors.back(), std::nullopt);
}

TEST(GeometricAnnotationsTool, LinesMoveByTheirEndsOrAsAWhole)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    f.chooseType(kFemur);
    // Added through the layer: the list selects its row, which focuses it.
    layer.add(0, annotation(kFemur, Geometry::LineSegment(V(-20, 0, 0), V(20, 0, 0))));
    ASSERT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));
    // The end point, then the whole line.
    f.press(V(20, 2, 0));
    f.drag(V(25, 10, 0));
    f.release(V(25, 10, 0));
    EXPECT_EQ(f.frame()[0], annotation(kFemur, Geometry::LineSegment(V(-20, 0, 0), V(25, 10, 0))));
    // On the line, away from its ends.
    f.press(V(-2, 4, 0));
    f.drag(V(-2, 13, 0));
    f.release(V(-2, 13, 0));
    const auto &moved = std::get<Geometry::LineSegment>(f.frame()[0].geometry);
    EXPECT_TRUE(moved.start().isApprox(V(-20, 9, 0)));
    EXPECT_TRUE(moved.end().isApprox(V(25, 19, 0)));
}

TEST(GeometricAnnotationsTool, StaleBoxEditorAndDragsNeverOverwriteOtherAnnotations)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    layer.add(0, annotation(kTip, V(20, 20, 0)));
    layer.add(0, annotation(kLesion, Geometry::AlignedBox(V(-10, -10, -2), V(10, 10, 2))));
    // Focus the box by clicking into it: the editor sits on it.
    f.chooseType(kLesion);
    f.click(V(0, 5, 0));
    ASSERT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 1));
    ASSERT_TRUE(f.tool.boxes().editor().enabled());
    // Then the landmark; then drag where the box's right edge handle was.
    f.chooseType(kTip);
    f.click(V(20, 20, 0));
    ASSERT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));
    f.press(V(10, 0, 0));
    f.drag(V(15, 0, 0));
    f.release(V(15, 0, 0));
    EXPECT_EQ(f.frame()[0], annotation(kTip, V(20, 20, 0)));
    EXPECT_EQ(f.frame()[1],
              annotation(kLesion, Geometry::AlignedBox(V(-10, -10, -2), V(10, 10, 2))));

    // With the box focused, its handle resizes it.
    ASSERT_TRUE(layer.setFocus(0, 1));
    f.chooseType(kLesion);
    ASSERT_TRUE(layer.setFocus(0, 1));
    f.press(V(10, 0, 0));
    f.drag(V(15, 0, 0));
    f.release(V(15, 0, 0));
    const auto &resized = std::get<Geometry::AlignedBox>(f.frame()[1].geometry);
    EXPECT_NEAR(resized.max.x(), 15.0, 0.5 + 1e-9) << "on the image's pixel grid";
    EXPECT_NEAR(resized.min.x(), -10.0, 1e-9);

    // A landmark dragged while the layer removes the first entry: the drag follows it and the
    // box that took its place stays as it is.
    layer.add(0, annotation(kTip, V(-20, -20, 0)));
    f.chooseType(kTip);
    ASSERT_TRUE(layer.setFocus(0, 2));
    f.press(V(-20, -20, 0));
    layer.remove(0, 0);
    f.drag(V(-25, -20, 0));
    f.release(V(-25, -20, 0));
    ASSERT_EQ(f.frame().size(), 2u);
    EXPECT_EQ(f.frame()[1], annotation(kTip, V(-25, -20, 0)));
    EXPECT_TRUE(std::holds_alternative<Geometry::AlignedBox>(f.frame()[0].geometry));
    EXPECT_EQ(std::get<Geometry::AlignedBox>(f.frame()[0].geometry).max.y(), 10.0);
}

TEST(GeometricAnnotationsTool, KeysChooseTypesAndAddModes)
{
    ToolFixture f;
    // Digits of the main row choose the type rows, by scan code.
    EXPECT_TRUE(f.key(Qt::Key_2, {}, true, false, 11));
    EXPECT_EQ(f.tool.activeType(), kLesion);
    EXPECT_TRUE(f.key(Qt::Key_3, {}, false, false, 12)) << "a release is consumed";
    EXPECT_EQ(f.tool.activeType(), kLesion);
    // A enters and leaves the active kind's add mode; an auto-repeat does nothing.
    struct Case
    {
        unsigned type;
        Qt::KeyboardModifiers modifiers;
        Parameter<bool> Tool::*mode;
    };
    for (const Case &c : {Case{kLesion, {}, &Tool::addingBox}, Case{kFemur, {}, &Tool::addingLine},
                          Case{kTip, {}, &Tool::addingLandmark},
                          Case{kTip, Qt::AltModifier | Qt::ShiftModifier, &Tool::addingLandmark}}) {
        f.chooseType(c.type);
        EXPECT_TRUE(f.key(Qt::Key_A, c.modifiers));
        EXPECT_TRUE((f.tool.*c.mode).value()) << c.type;
        EXPECT_TRUE(f.key(Qt::Key_A, c.modifiers, true, true));
        EXPECT_TRUE((f.tool.*c.mode).value()) << c.type;
        EXPECT_TRUE(f.key(Qt::Key_A, c.modifiers));
        EXPECT_FALSE((f.tool.*c.mode).value()) << c.type;
    }
    // Alt+A adds a landmark where the views meet.
    EXPECT_TRUE(f.key(Qt::Key_A, Qt::AltModifier));
    ASSERT_EQ(f.frame().size(), 1u);
    EXPECT_FALSE(f.tool.addingLandmark);
    // Escape ends every add mode and is passed on.
    f.tool.addingBox = true;
    f.tool.addingLine = true;
    EXPECT_FALSE(f.key(Qt::Key_Escape));
    EXPECT_FALSE(f.tool.addingBox);
    EXPECT_FALSE(f.tool.addingLine);
    // Space switches the interaction off (clicks go nowhere, also in the 3D view) and on again.
    f.tool.addingLandmark = true;
    EXPECT_TRUE(f.key(Qt::Key_Space));
    EXPECT_FALSE(f.tool.interactionEnabled());
    EXPECT_FALSE(f.press(V(5, 5, 0)));
    EXPECT_FALSE(f.tool.landmarks().volumeClick(V(5, 5, 0)));
    EXPECT_EQ(f.frame().size(), 1u);
    EXPECT_FALSE(f.key(Qt::Key_Space, {}, false)) << "a release of Space is not the tool's";
    EXPECT_TRUE(f.key(Qt::Key_Space));
    EXPECT_TRUE(f.tool.landmarks().volumeClick(V(5, 5, 0)));
    EXPECT_EQ(f.frame().size(), 2u);
    EXPECT_FALSE(f.key(Qt::Key_B));
}

TEST(GeometricAnnotationsTool, ListSelectionFocusesAndCentresTheViews)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    layer.add(0, annotation(kTip, V(4, 6, 2)));
    layer.add(0, annotation(kLesion, Geometry::AlignedBox(V(-10, -8, -2), V(-2, 0, 2))));
    layer.add(0, annotation(kTip, V(-4, 6, 0)));
    GUI::SliceView &axial = f.display.sliceView(0);
    const auto axialCenter = [&] { return axial.glSliceView().slice().slice().center(); };

    // An annotation row focuses and, with centring on, moves the views to it.
    f.tool.list().selection().select(f.tool.list().model().indexOf(f.frame(), 0),
                                     QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));
    EXPECT_TRUE(axialCenter().isApprox(V(4, 6, 2)));
    // A type row makes its type active and clears the focus.
    f.chooseType(kLesion);
    EXPECT_EQ(f.tool.activeType(), kLesion);
    EXPECT_FALSE(layer.focus());
    // Without centring, selecting focuses only; activating centres on the box's middle.
    f.tool.focusOnSelection = false;
    const QModelIndex box = f.tool.list().model().indexOf(f.frame(), 1);
    f.tool.list().selection().select(box, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 1));
    EXPECT_TRUE(axialCenter().isApprox(V(4, 6, 2)));
    f.tool.list().activated(box);
    EXPECT_TRUE(axialCenter().isApprox(V(-6, -4, 0)));
    // A second selected row keeps the focus on the first.
    f.tool.list().selection().select(f.tool.list().model().indexOf(f.frame(), 2),
                                     QItemSelectionModel::Select);
    EXPECT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 1));
    EXPECT_EQ(f.tool.selectedPositions(), (std::vector<unsigned>{1, 2}));
    EXPECT_TRUE(f.tool.list().changeTypeChoices().empty()) << "a box and a landmark";

    // The layer's focus selects its row.
    ASSERT_TRUE(layer.setFocus(0, 2));
    EXPECT_EQ(f.tool.selectedPositions(), (std::vector<unsigned>{2}));
    EXPECT_EQ(f.tool.list().changeTypeChoices(), (std::vector<std::size_t>{kTip, kApex}));
    // Change Type moves it to the end; Delete removes the selection and clears the focus.
    f.tool.list().changeType(kApex, {0});
    EXPECT_EQ(f.frame()[2], annotation(kApex, V(4, 6, 2)));
    EXPECT_EQ(f.tool.list().model().indexOf(f.frame(), 2).data().toString(), "Apex #1");
    f.tool.list().selection().select(f.tool.list().model().indexOf(f.frame(), 2),
                                     QItemSelectionModel::ClearAndSelect);
    f.tool.removeSelected();
    EXPECT_EQ(f.frame().size(), 2u);
    EXPECT_FALSE(layer.focus());
    // With nothing selected, Delete changes nothing.
    f.tool.removeSelected();
    EXPECT_EQ(f.frame().size(), 2u);
}

TEST(GeometricAnnotationsTool, ActivationStartsWithoutAFocusOnAValidType)
{
    ToolFixture f;
    auto &layer = f.project.layer();
    layer.add(0, annotation(kTip, V(0, 0, 0)));
    ASSERT_EQ(layer.focus(), DataSet::GeometricAnnotationData::Focus(0, 0));
    f.tool.deactivate();
    f.tool.setActiveType(kApex);
    EXPECT_EQ(f.tool.activeType(), kApex);
    f.tool.setActiveType(99);
    EXPECT_EQ(f.tool.activeType(), 0u) << "beyond the types: the first";
    f.tool.activate();
    EXPECT_FALSE(layer.focus());
    EXPECT_EQ(f.tool.list().model().rowCount(), 4);
    EXPECT_EQ(f.tool.list().selection().selectedIndexes().front(),
              f.tool.list().model().index(0, 0));
}

TEST(GeometricAnnotationsTool, InTheThreeDViewOnlyAClickTheCameraLeavesAddsALandmark)
{
    ToolFixture f;
    // A bright block in the middle of the volume, behind the 3D view's camera as the annotation
    // page has it.
    auto &pixels = *static_cast<TypedImage<uint16_t> *>(f.project.dataSet().image()->get(0)->mem());
    for (int z = 0; z < 9; ++z)
        for (int y = 16; y < 48; ++y)
            for (int x = 16; x < 48; ++x)
                pixels.at(x, y, z) = 1000;
    f.project.dataSet().image()->get(0)->setDirtyMem();
    GUI::VolumeView &volume = f.display.view3D();
    volume.fitToData();
    volume.addEventHandler(std::make_unique<Interaction3D>(volume), 0);
    GL::DrawLog log;
    f.display.render(log);
    const Eigen::Vector2d middle(volume.viewport().width() / 2.0, volume.viewport().height() / 2.0);
    const auto hit = volume.glVolumeView().firstHitpointLocation(middle.cast<int>());
    ASSERT_TRUE(hit.has_value());
    const auto click = [&](int modifiers) {
        volume.handleInputEvent(InputEvent::mouse(InputEvent::Press, InputEvent::Left,
                                                  InputEvent::Left, middle, modifiers));
        volume.handleInputEvent(
            InputEvent::mouse(InputEvent::Release, InputEvent::Left, 0, middle, modifiers));
    };

    f.tool.addingLandmark = true;
    // A plain left drag turns the camera: no landmark, the add mode stays.
    click(0);
    EXPECT_TRUE(f.frame().empty());
    EXPECT_TRUE(f.tool.addingLandmark);
    // The cursor follows the volume's surface under the mouse.
    volume.handleInputEvent(InputEvent::mouse(InputEvent::Move, InputEvent::NoButton, 0, middle));
    EXPECT_TRUE(f.tool.landmarks().cursor().position().isApprox(*hit));
    // A click the camera does not take places the landmark on the surface and ends the mode.
    click(InputEvent::Ctrl);
    ASSERT_EQ(f.frame().size(), 1u);
    EXPECT_EQ(f.frame()[0], annotation(kTip, *hit));
    EXPECT_FALSE(f.tool.addingLandmark);
    // Without the add mode the camera's leftovers are not the tool's.
    click(InputEvent::Ctrl);
    EXPECT_EQ(f.frame().size(), 1u);
}
