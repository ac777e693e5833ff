// The label-map tools' logic without any widget: a brush stroke undone and redone through the
// undo logic, the brush's keys, a threshold over frames, an interactive segmentation run and the
// eraser's modes, on the blob volume of LogicScene.

#include "LogicScene.h"
#include "common/VindraSettings.h"
#include "tools/labelmap/BrushLogic.h"
#include "tools/labelmap/EraseLogic.h"
#include "tools/labelmap/InteractiveSegmentationLogic.h"
#include "tools/labelmap/ThresholdingLogic.h"

#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/FreeformSelector.h>
#include <Quarvex/Seg/WatershedTool.h>

#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

bool key(ToolLogic &logic, QEvent::Type type, int code, quint32 scanCode = 0,
         Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
{
    QKeyEvent event(type, code, modifiers, scanCode, 0, 0, QString(), repeat);
    return deliverPageEvent(logic, &event);
}

TEST(BrushLogic, AStrokePaintsSparesLockedLabelsAndIsUndoneAndRedone)
{
    LogicScene s;
    s.shared.brush.radius = 2.0f;
    s.shared.brush.adaptiveness = 0.0f;
    s.shared.brush.only2D = true;
    s.volume.setLabel(20, 32, 8, 2);  // a voxel of B, locked below
    s.undo->dataSetChanged();         // part of what was loaded
    auto brush = s.start<BrushLogic>();
    s.selectLabel(1);
    s.lockB();
    brush->brush()->stroke({s.volume.world({16, 32, 8}), s.volume.world({24, 32, 8})}, s.axial());
    EXPECT_EQ(s.volume.label(18, 32, 8), 1);
    EXPECT_EQ(s.volume.label(20, 32, 8), 2) << "locked B stays";
    EXPECT_EQ(s.volume.label(18, 32, 4), 0) << "a 2D stroke stays in its slice";
    EXPECT_TRUE(s.layer().hasData()[0]);
    EXPECT_EQ(s.levels(), (std::vector<std::string>{"Load", "Paint A"}));

    s.shared.undo.previous();
    EXPECT_EQ(s.volume.label(18, 32, 8), 0);
    EXPECT_EQ(s.volume.label(20, 32, 8), 2);
    s.shared.undo.next();
    EXPECT_EQ(s.volume.label(18, 32, 8), 1);
    s.stop(*brush);
}

TEST(BrushLogic, KeysChangeTheSharedBrushAndPickLabels)
{
    LogicScene s;
    auto brush = s.start<BrushLogic>();
    // D toggles the 2D brush; the shared group announces it with true.
    std::vector<bool> announced;
    s.shared.brush.changed.connect([&](bool all) { announced.push_back(all); });
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_D));
    EXPECT_TRUE(s.shared.brush.only2D);
    EXPECT_TRUE(brush->brush()->paintIn2D());
    EXPECT_EQ(announced, std::vector<bool>{true});
    // The number row picks labels by scan code: "2" (scan code 11) is B.
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_2, 11));
    EXPECT_EQ(s.shared.painter.label(), 2);
    // Shift + "1" locks A.
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_Exclam, 10, Qt::ShiftModifier));
    EXPECT_TRUE(s.shared.painter.preservesLabel(1));
    // Space switches the brush off and on; the page hears it.
    std::vector<bool> enabled;
    brush->signalBrushEnabled.connect([&](bool on) { enabled.push_back(on); });
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_FALSE(brush->brushEnabled());
    EXPECT_TRUE(key(*brush, QEvent::KeyRelease, Qt::Key_Space));
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    // X held paints without adaptiveness; its repeat changes nothing.
    s.shared.brush.adaptiveness = 0.7f;
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_X));
    EXPECT_EQ(s.shared.painter.adaptiveness(), 0.0);
    EXPECT_TRUE(key(*brush, QEvent::KeyPress, Qt::Key_X, 0, Qt::NoModifier, true));
    EXPECT_TRUE(key(*brush, QEvent::KeyRelease, Qt::Key_X));
    EXPECT_NEAR(s.shared.painter.adaptiveness(), 0.7, 1e-6);
    EXPECT_FALSE(key(*brush, QEvent::KeyPress, Qt::Key_Q));
    s.stop(*brush);
}

TEST(ThresholdingLogic, ARangeAppliedOverFramesLabelsTheBlobsAndIsUndone)
{
    LogicScene s(2);
    auto threshold = s.start<ThresholdingLogic>();
    // The first activation puts the range at the middle half of the scale.
    const double lower = threshold->lowerBound(), upper = threshold->upperBound();
    EXPECT_DOUBLE_EQ(threshold->low, std::round((lower + 0.25 * (upper - lower)) * 100) / 100);
    s.selectLabel(2);
    s.lockB();
    s.selectLabel(1);
    s.volume.setLabel(s.volume.blobA.x(), s.volume.blobA.y(), s.volume.blobA.z(), 2);
    // The blobs are bright: everything above the middle of the scale.
    threshold->setRange(lower + 0.5 * (upper - lower), upper);
    threshold->frames().mode = 4;  // "All frames"
    threshold->apply();
    EXPECT_EQ(s.volume.label(s.volume.blobA.x() + 3, s.volume.blobA.y(), s.volume.blobA.z()), 1);
    EXPECT_EQ(s.volume.label(s.volume.blobA.x(), s.volume.blobA.y(), s.volume.blobA.z()), 2)
        << "locked B keeps its voxel";
    EXPECT_EQ(s.volume.label(2, 2, 2), 0);
    EXPECT_TRUE(s.layer().hasData()[0]);
    EXPECT_TRUE(s.layer().hasData()[1]);
    EXPECT_EQ(s.levels().back(), "Threshold label A");
    s.shared.undo.previous();
    EXPECT_EQ(s.volume.label(s.volume.blobA.x() + 3, s.volume.blobA.y(), s.volume.blobA.z()), 0);

    // Moving one end past the other drags it along.
    threshold->low = upper;
    EXPECT_DOUBLE_EQ(threshold->high, threshold->low);
    s.stop(*threshold);
}

TEST(InteractiveSegmentationLogic, ARunGrowsTheSeedsAndAcceptRecordsItsFrame)
{
    LogicScene s(2);
    s.dataSet->image()->selection().setFocus(1);
    auto seg = s.start<InteractiveSegmentationLogic>();
    // Auto-run at activation: no seeds yet.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return seg->runState().format == "Need background seeds"; }, 60000));
    seg->settings().autoRun = false;
    auto *frame = s.labelMap()->get(1)->mem()->as<uint8_t>();
    frame->at(s.volume.blobA.x(), s.volume.blobA.y(), s.volume.blobA.z()) = 1;
    frame->at(s.volume.blobB.x(), s.volume.blobB.y(), s.volume.blobB.z()) = 2;
    frame->at(2, 4, 8) = InteractiveSegmentationLogic::kBackground;
    seg->runClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seg->runState().acceptable; }, 60000));
    EXPECT_EQ(seg->runState().format, "Completed");
    seg->acceptSegmentation();
    EXPECT_EQ(frame->at(s.volume.blobA.x() + 4, s.volume.blobA.y(), s.volume.blobA.z()), 1);
    EXPECT_EQ(frame->at(s.volume.blobB.x() - 4, s.volume.blobB.y(), s.volume.blobB.z()), 2);
    EXPECT_TRUE(s.layer().hasData()[1]);
    EXPECT_FALSE(s.layer().hasData()[0]);
    EXPECT_EQ(s.levels().back(), "Interactive Segmentation");
    EXPECT_FALSE(seg->runState().acceptable);
    s.stop(*seg);
}

TEST(EraseLogic, StartingArmsNothingAndTheModesExcludeEachOther)
{
    LogicScene s;
    auto erase = s.start<EraseLogic>();
    // The user switches the eraser or the scissors on; starting the tool does neither.
    EXPECT_FALSE(erase->eraserOn);
    EXPECT_FALSE(erase->brush()->isEnabled());
    EXPECT_FALSE(erase->scissorsOn);
    EXPECT_FALSE(erase->selector()->isEnabled());
    EXPECT_TRUE(key(*erase, QEvent::KeyPress, Qt::Key_E));
    EXPECT_TRUE(erase->eraserOn);
    EXPECT_TRUE(erase->brush()->isEnabled());
    EXPECT_TRUE(key(*erase, QEvent::KeyPress, Qt::Key_U));
    EXPECT_TRUE(erase->scissorsOn);
    EXPECT_FALSE(erase->eraserOn);
    EXPECT_FALSE(erase->brush()->isEnabled());
    EXPECT_TRUE(erase->selector()->isEnabled());
    s.stop(*erase);
    EXPECT_FALSE(erase->scissorsOn);
    EXPECT_FALSE(erase->selector()->isEnabled());
}

}  // namespace
}  // namespace Quarvex::Testing
