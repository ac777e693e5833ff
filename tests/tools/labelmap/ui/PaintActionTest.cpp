// The brush tool on a synthetic volume: strokes through the slice view's input, locks, undo
// names, keys; and the label-map tools reaching the start-up's registration.

#include "PaintFixture.h"
#include "VindraResources.h"
#include "common/VindraSettings.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/BrushSettingsWidget.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/labelmap/LabelMapEditing.h"
#include "tools/labelmap/ui/BrushAction.h"

#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Views/InputEvent.h>

#include <QDoubleSpinBox>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quarvex;
using namespace Quarvex::Testing;
using GUI::InputEvent;

namespace {

// The result holds for the view state at the moment of the call, so the slice has to be in place
// before a point is projected.
Eigen::Vector2d viewPixelOf(GUI::View &view, const Eigen::Vector3d &world)
{
    return view.glView().viewState().project(world).head<2>();
}

// Hands the event straight to the action, with no widget or focus involved, and returns whether
// the action took it.
bool key(AnnotationAction &action, QEvent::Type type, int code, bool repeat = false)
{
    QKeyEvent event(type, code, Qt::NoModifier, QString(), repeat);
    return action.inputEvent(&event);
}

}  // namespace

TEST(BrushAction, StrokePaintsTheActiveLabelSparesLockedOnesAndRecordsOneLevel)
{
    PaintScene s;
    // With adaptiveness at 0 the image has no say in what gets painted, so the labels along the
    // stroke can be predicted. The values are set before the tool is built, which is why no change
    // signal follows them here.
    s.shared.brush.radius = 3.0f;
    s.shared.brush.adaptiveness = 0.0f;
    s.shared.brush.only2D = true;
    auto brush = s.tool<BrushAction>();
    s.lockB();
    s.selectLabel(1);  // A
    // A line of B across the stroke's path.
    for (int y = 20; y <= 44; ++y)
        s.volume.setLabel(32, y, 8, 2);
    // Read after the line of B is drawn, so that the later comparison is about the stroke.
    const uint64_t stamp = s.layer().dataTimestamp();

    // Drag through the view's own input: press left of the line, one move across it, release.
    GUI::SliceView &view = s.axial();
    const Eigen::Vector3d from = s.volume.world({20, 32, 8});
    const Eigen::Vector3d to = s.volume.world({44, 32, 8});
    // Copies the view's slice and moves just its centre to z = 8, keeping the orientation. This
    // must come before viewPixelOf() projects the two points, and it puts the stroke in the slice
    // where B was drawn.
    view.glSliceView().slice().setSlice([&] {
        Slice slice = view.glSliceView().slice().slice();
        slice.setCenter(s.volume.world({32, 32, 8}));
        return slice;
    }());
    EXPECT_TRUE(
        view.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, viewPixelOf(view, from)))
            .consumed);
    // One move jumps from x 20 to x 44, so the brush itself must fill the path between the two
    // positions for the check of the whole row to hold.
    view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 1, viewPixelOf(view, to)));
    view.handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, viewPixelOf(view, to)));

    // The locked line keeps its own voxel at x = 32 but does not end the stroke: x 33 to 44 behind
    // it must be painted as well.
    for (int x = 20; x <= 44; ++x)
        EXPECT_EQ(s.volume.label(x, 32, 8), x == 32 ? 2 : 1) << "x " << x;
    EXPECT_EQ(s.volume.label(26, 32, 9), 0) << "the 2D brush stays in its slice";
    EXPECT_GT(s.layer().dataTimestamp(), stamp);
    EXPECT_TRUE(s.layer().hasData()[0]);
    // The whole list is compared, so press, move and release together must have left one level,
    // for frame 0.
    EXPECT_EQ(s.undo.levels, (std::vector<RecordedLevel>{{"Paint A", {0}}}));

    // With the setting off strokes leave no level.
    {
        // The object is gone before the stroke starts; the test relies on the value outliving it.
        VindraSettings settings;
        settings.recordUndoPaintBrush = false;
    }
    brush->brush()->stroke({s.volume.world({10, 10, 8})}, view);
    EXPECT_EQ(s.undo.levels.size(), 1u);
    {
        // Puts the setting back for the tests that follow. The check above is an EXPECT, so this
        // runs even when that check fails.
        VindraSettings settings;
        settings.recordUndoPaintBrush = true;
    }
}

TEST(BrushAction, AdaptiveStrokeStaysInsideTheBlob)
{
    PaintScene s;
    s.shared.brush.radius = 12.0f;
    s.shared.brush.adaptiveness = 0.5f;
    s.shared.brush.filter = true;
    auto brush = s.tool<BrushAction>();
    brush->brush()->stroke({s.volume.world(s.volume.blobA)}, s.axial());
    const std::size_t painted = s.volume.count(1);
    // A lower bound is needed because the loop below would also pass if nothing had been painted.
    EXPECT_GT(painted, 1000u);
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (s.volume.label(x, y, z) == 1) {
                    // The cast comes before norm() so that the distance keeps its fraction: an
                    // offset of (1, 1, 0) gives 1.41. ASSERT stops at the first stray voxel
                    // instead of reporting them by the hundred.
                    ASSERT_LE((Eigen::Vector3i(x, y, z) - s.volume.blobA).cast<double>().norm(),
                              s.volume.blobRadius);
                }

    // Holding X paints without adaptiveness; its auto-repeat changes nothing.
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_X));
    EXPECT_DOUBLE_EQ(s.shared.painter.adaptiveness(), 0.0);
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_X, true));
    EXPECT_DOUBLE_EQ(s.shared.painter.adaptiveness(), 0.0);
    EXPECT_TRUE(key(*brush, QEvent::KeyRelease, Qt::Key_X));
    // The 0.5 must survive the auto-repeat: a tool that remembered the current value at the
    // repeated press would have stored 0 and restored that.
    EXPECT_DOUBLE_EQ(s.shared.painter.adaptiveness(), 0.5);
}

TEST(BrushAction, KeysAndSettingsReachBrushAndPainter)
{
    PaintScene s;
    auto brush = s.tool<BrushAction>();
    EXPECT_TRUE(brush->brush()->isEnabled());
    // Space switches the brush and the page off and on; releasing it does nothing more.
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_FALSE(brush->brush()->isEnabled());
    EXPECT_FALSE(brush->page()->isEnabled());
    // The release is taken as well but leaves the brush off. Space is a toggle, unlike X, which
    // acts while it is held.
    EXPECT_TRUE(key(*brush, QEvent::KeyRelease, Qt::Key_Space));
    EXPECT_FALSE(brush->brush()->isEnabled());
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_TRUE(brush->brush()->isEnabled());
    EXPECT_TRUE(brush->page()->isEnabled());
    // A key the tool has no use for is reported as not taken.
    EXPECT_FALSE(key(*brush, QEvent::KeyPress, Qt::Key_Q));

    // The shared settings reach the painter while active; the background gives a grey preview.
    s.shared.brush.sampleOnPath = false;
    s.shared.brush.imageFilterLevel = 2;
    // The shared settings are plain fields, so writing them tells nobody; the signal is what makes
    // the active tool pass them on to the painter.
    s.shared.brush.changed.emitSignal(false);
    EXPECT_FALSE(s.shared.painter.sampleOnPath());
    EXPECT_TRUE(s.shared.painter.filterInput());
    EXPECT_EQ(s.shared.painter.filterInputIterations(), 2);
    s.selectLabel(0);
    EXPECT_EQ(s.shared.painter.label(), 0);
    EXPECT_EQ(brush->brush()->previewColor(), QColor::fromRgbF(0.5, 0.5, 0.5, 1.0));
    s.selectLabel(2);
    EXPECT_EQ(s.shared.painter.label(), 2);
    s.lockB();
    // B is the active label here, and locking it must protect it all the same.
    EXPECT_TRUE(s.shared.painter.preservesLabel(2));

    // The flag is cleared before the call, mirroring PaintScene::tool(), which sets it before
    // activate().
    brush->active = false;
    brush->deactivate();
    EXPECT_FALSE(brush->brush()->isEnabled());
}

TEST(LabelMapTools, AreAnnouncedToTheStartUpRegistration)
{
    // The icon check below needs the resources in place before a tool is constructed.
    Resources::init();
    // Each tool's row names it, its place and its icon; its action answers from the row.
    const struct
    {
        QString text;
        int priority;
        int order;
    } expected[] = {{"Brush", 20, 4},
                    {"Erase", 21, 5},
                    {"Interactive Segmentation", 22, 6},
                    {"Thresholding", 55, 12}};
    // The list may hold other tools too, so each expected row is looked up by its text and not by
    // its position.
    const auto provided = AnnotationActionHelpers::providedTools();
    for (const auto &row : expected) {
        const auto found = std::find_if(provided.begin(), provided.end(), [&](const auto &tool) {
            return row.text == tool.identity.text;
        });
        ASSERT_NE(found, provided.end()) << row.text.toStdString();
        EXPECT_EQ(found->identity.priority, row.priority);
        EXPECT_EQ(found->identity.registrationOrder, row.order);
        EXPECT_TRUE(found->identity.inSingleImageMode);
        // The tool gets no project, page or dataset here: text, icon and logic must be available
        // right after construction.
        const std::unique_ptr<AnnotationAction> tool = found->construct();
        EXPECT_EQ(tool->text(), row.text);
        EXPECT_FALSE(tool->icon().isNull()) << row.text.toStdString();
        EXPECT_NE(tool->logic(), nullptr) << "the panel drives the tool's logic";
    }
}

TEST(BrushAction, TheFirstDatasetStartsTheBrushAtTenVoxels)
{
    // A 128 mm volume of 1 mm voxels: the brush may be 1 to 128 mm wide.
    PaintScene s(1, 128, 128, 128);
    // The registration is shared by the whole process. It is emptied first so that no tool is
    // entered twice, and filled before the panel is built.
    AnnotationActionHelpers::clearRegisteredActions();
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});
    AnnotationPanel panel(*s.project, DisplayWidgetMultiAdapter(&s.display), nullptr, false, false,
                          nullptr);
    panel.dataLoaded(*s.dataSet);
    QComboBox *chooser = control<QComboBox>(panel, "ToolChooser");
    for (int i = 0; i < chooser->count(); ++i)
        if (chooser->itemText(i) == "Brush")
            chooser->setCurrentIndex(i);
    BrushSettingsWidget *size = nullptr;
    // The static_cast rests on the entry named "Brush" being a BrushAction.
    for (const auto &entry : panel.controller().actions())
        if (entry.text == "Brush")
            size = control<BrushSettingsWidget>(static_cast<BrushAction &>(*entry.action).page(),
                                                "BrushSettings");
    ASSERT_NE(size, nullptr);
    // The panel is never shown, so isVisible() would be false. isVisibleTo() asks whether the
    // widget would appear once the page does.
    ASSERT_TRUE(size->isVisibleTo(control<QStackedWidget>(panel, "ToolPages")->currentWidget()));
    // Ten voxels of 1 mm give 10.0 mm.
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(size, "SizeSpin")->value(), 10.0);
    EXPECT_EQ(control<QDoubleSpinBox>(size, "SizeSpin")->suffix(), " mm");

    // A size the user chose stays for the next dataset that allows it.
    control<QDoubleSpinBox>(size, "SizeSpin")->setValue(24.0);
    // Loading the same dataset again stands for the next one. It allows 1 to 128 mm, so 24 must
    // stay and not fall back to 10.
    panel.dataUnloaded();
    panel.dataLoaded(*s.dataSet);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(size, "SizeSpin")->value(), 24.0);
    panel.dataUnloaded();
    AnnotationActionHelpers::clearRegisteredActions();
}
