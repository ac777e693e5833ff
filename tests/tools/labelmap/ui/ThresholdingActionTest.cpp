// The thresholding tool: the slider scale, the first range, frame ranges and locks.

#include "tools/labelmap/ui/ThresholdingAction.h"

#include "PaintFixture.h"
#include "support/Controls.h"
#include "tools/framework/ui/FrameSelector.h"

#include <Quarvex/Seg/ThresholdTool.h>

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

// Drives the thresholding page through its widgets and the tool's own methods, then reads the
// outcome back from the tool, the label map and the undo record. The first test follows one range
// as it passes between sliders, spin boxes and the threshold tool. The second applies a range to
// part of a six-frame scene and checks each frame. Each test builds its own PaintScene, so neither
// depends on the other.
TEST(ThresholdingAction, FirstRangeIsTheMiddleHalfOfTheScaleAndEndsDragEachOther)
{
    PaintScene s;
    auto tool = s.tool<ThresholdingAction>();
    // The frame spans 100 to 1000: the scale is 82 to 1018, the first range 316 to 784.
    EXPECT_DOUBLE_EQ(tool->lowerBound(), 82.0);
    EXPECT_DOUBLE_EQ(tool->upperBound(), 1018.0);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(*s.page, "SpinBoxLow")->value(), 316.0);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(*s.page, "SpinBoxHigh")->value(), 784.0);
    // Slider positions are percentages of the scale, which is 936 wide: 25 stands for 82 + 0.25 *
    // 936 = 316, and 75 for 784.
    EXPECT_EQ(control<QSlider>(*s.page, "SliderLow")->value(), 25);
    EXPECT_EQ(control<QSlider>(*s.page, "SliderHigh")->value(), 75);
    EXPECT_TRUE(control<QGroupBox>(*s.page, "FrameGroupBox")->isHidden());
    // Dragging the low end above the high one takes it along; typing a high value below the
    // low one lowers the low value.
    control<QSlider>(*s.page, "SliderLow")->setValue(90);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(*s.page, "SpinBoxHigh")->value(),
                     control<QDoubleSpinBox>(*s.page, "SpinBoxLow")->value());
    // Both ends now stand at 82 + 0.9 * 936 = 924.4, so typing 200 puts the high end below the low
    // one.
    control<QDoubleSpinBox>(*s.page, "SpinBoxHigh")->setValue(200.0);
    EXPECT_DOUBLE_EQ(control<QDoubleSpinBox>(*s.page, "SpinBoxLow")->value(), 200.0);
    EXPECT_DOUBLE_EQ(tool->thresholdTool()->low(), 200.0);
}

TEST(ThresholdingAction, ApplyOverFramesThreeToFiveLabelsTheBlobsAndSparesLockedLabels)
{
    PaintScene s(6);
    auto tool = s.tool<ThresholdingAction>();
    s.lockB();
    s.selectLabel(1);  // A
    // The centre of blob A in frame 4 starts out as locked label 2, which applying label A must
    // leave in place.
    s.volume.labelMap->get(4)->mem()->as<uint8_t>()->at(s.volume.blobA.x(), s.volume.blobA.y(),
                                                        s.volume.blobA.z())
        = 2;
    tool->setRange(900.0, 1100.0);
    // In mode 3 the two boxes give the frames; 4 to 6 become indices 3 to 5.
    control<FrameSelector>(*s.page, "FrameSelector")->setMode(3);
    control<QSpinBox>(*s.page, "FromBox")->setValue(4);  // counted from 1
    control<QSpinBox>(*s.page, "ToBox")->setValue(6);
    const uint64_t stamp = s.layer().dataTimestamp();
    tool->apply();
    EXPECT_EQ(s.undo.levels, (std::vector<RecordedLevel>{{"Threshold label A", {3, 4, 5}}}));
    EXPECT_GT(s.layer().dataTimestamp(), stamp);
    for (int f = 0; f < 6; ++f) {
        const MemImage &frame = *std::as_const(*s.labelMap()).mem(f);
        const uint8_t centre
            = frame.as<uint8_t>()->at(s.volume.blobA.x(), s.volume.blobA.y(), s.volume.blobA.z());
        const uint8_t other
            = frame.as<uint8_t>()->at(s.volume.blobB.x(), s.volume.blobB.y(), s.volume.blobB.z());
        EXPECT_EQ(centre, f == 4 ? 2 : (f >= 3 ? 1 : 0)) << "frame " << f;
        // Blob B turns into label 1 too, because the range picks voxels by intensity, whichever
        // blob they belong to.
        EXPECT_EQ(other, f >= 3 ? 1 : 0) << "frame " << f;
        EXPECT_EQ(frame.as<uint8_t>()->at(0, 0, 0), 0);
        EXPECT_EQ(bool(s.layer().hasData()[std::size_t(f)]), f >= 3) << "frame " << f;
    }
    // The preview leaves while the tool is inactive.
    tool->active = false;
    tool->deactivate();
    EXPECT_EQ(tool->thresholdTool()->preview(), nullptr);
}
