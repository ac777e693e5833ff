// Thresholding into a label map: the range in original units, preserved labels, frames apart,
// and the preview overlay on the slice views.

#include <Quarvex/Seg/ThresholdTool.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quarvex;

TEST(ThresholdTool, WritesTheRangeIntoOneFrameAndSparesPreservedLabels)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(32, 32, 8, Eigen::Matrix4d::Identity(),
                                                    Eigen::Vector3d::Ones(), 3);
    // Stored = (original + shift) * scale: stored 1000 is original 450.
    for (const auto &frame : v.image->frames())
        frame->setShiftScale(50.0, 2.0);
    v.labelMap->get(1)->mem()->as<uint8_t>()->at(18, 28, 4) = 9;  // in blob A, preserved
    v.labelMap->get(1)->mem()->as<uint8_t>()->at(0, 0, 0) = 4;    // not preserved, out of range

    GUI::RadiologyDisplay display;
    Seg::ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.setTargetLabelMap(v.image.get(), v.labelMap.get());
    tool.setRangeOriginal(400.0, 500.0);
    tool.setActiveLabel(3);
    tool.setPreserveLabel(9, true);
    const std::size_t changed = tool.apply(1);

    std::size_t blob = 0;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                blob += v.intensity(x, y, z) == 1000;
    EXPECT_EQ(changed, blob - 1);
    const MemImage &frame1 = *std::as_const(*v.labelMap).mem(1);
    EXPECT_EQ(frame1.as<uint8_t>()->at(18, 28, 4), 9);
    EXPECT_EQ(frame1.as<uint8_t>()->at(0, 0, 0), 4);
    const MemImage &frame0 = *std::as_const(*v.labelMap).mem(0);
    const auto *f0 = static_cast<const uint8_t *>(frame0.rawPointer());
    EXPECT_TRUE(std::all_of(f0, f0 + frame0.elements(), [](uint8_t l) { return l == 0; }));
    EXPECT_EQ(tool.apply(1), 0u);  // nothing left to change
}

TEST(ThresholdTool, PreviewShowsWhatApplyWouldTakeOnTheSliceViewsWhileEnabled)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(32, 32, 8);
    v.setLabel(5, 5, 5, 9);
    GUI::RadiologyDisplay display;
    for (int p = 0; p < 3; ++p)
        display.sliceView(p).setVisibleData({v.image.get(), v.labelMap.get()});
    Seg::ThresholdTool tool{DisplayWidgetMultiAdapter(&display)};
    tool.setTargetLabelMap(v.image.get(), v.labelMap.get());
    tool.setRangeOriginal(0.0, 500.0);  // the background
    tool.setPreserveLabel(9, true);
    EXPECT_EQ(tool.preview(), nullptr);
    tool.enable();
    ASSERT_NE(tool.preview(), nullptr);
    const auto &shown = display.sliceView(Slice::Axial).visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), tool.preview()), shown.end());
    const MemImage &mask = *tool.preview()->mem();
    EXPECT_EQ(mask.as<uint8_t>()->at(0, 0, 0), 1);
    EXPECT_EQ(mask.as<uint8_t>()->at(5, 5, 5), 0);  // preserved
    EXPECT_EQ(mask.as<uint8_t>()->at(v.blobA.x() % 32, 16, 4), 1);

    tool.setRangeOriginal(900.0, 1100.0);  // the blobs
    EXPECT_EQ(tool.preview()->mem()->as<uint8_t>()->at(0, 0, 0), 0);

    const SharedImageSet *preview = tool.preview();
    tool.disable();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), preview), shown.end());
    EXPECT_EQ(tool.preview(), nullptr);
}
