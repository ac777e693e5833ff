// Thresholding into a label map: the range in original units, preserved labels, frames apart,
// and the preview overlay on the slice views.

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/ThresholdTool.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <type_traits>
#include <vector>

using namespace Quarvex;

// Only frame 1 is thresholded. The planted labels 9 and 4 each test a different reason for a voxel
// to stay as it is, and frame 0 must remain all zero.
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
    // In stored values this is (400 + 50) * 2 = 900 to (500 + 50) * 2 = 1100, so the blobs at 1000
    // are taken. Comparing stored values with 400 to 500 directly would miss them.
    tool.setRangeOriginal(400.0, 500.0);
    tool.setActiveLabel(3);
    tool.setPreserveLabel(9, true);
    const std::size_t changed = tool.apply(1);

    std::size_t blob = 0;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                blob += v.intensity(x, y, z) == 1000;
    // Each blob voxel goes from 0 to 3 except the one holding the preserved 9, hence one less than
    // the blob's size.
    EXPECT_EQ(changed, blob - 1);
    const MemImage &frame1 = *std::as_const(*v.labelMap).mem(1);
    EXPECT_EQ(frame1.as<uint8_t>()->at(18, 28, 4), 9);
    EXPECT_EQ(frame1.as<uint8_t>()->at(0, 0, 0), 4);
    const MemImage &frame0 = *std::as_const(*v.labelMap).mem(0);
    const auto *f0 = static_cast<const uint8_t *>(frame0.rawPointer());
    EXPECT_TRUE(std::all_of(f0, f0 + frame0.elements(), [](uint8_t l) { return l == 0; }));
    // The blob voxels already hold the active label 3, and a voxel that keeps its value is not
    // counted.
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
    // The preview exists only between enable() and disable(); setting a target and a range does
    // not create it.
    EXPECT_EQ(tool.preview(), nullptr);
    tool.enable();
    ASSERT_NE(tool.preview(), nullptr);
    // Kept as a reference because the same list is searched again after disable(); a copy would
    // still contain the preview.
    const auto &shown = display.sliceView(Slice::Axial).visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), tool.preview()), shown.end());
    const MemImage &mask = *tool.preview()->mem();
    // The mask holds 1 where a voxel would be taken and 0 elsewhere.
    EXPECT_EQ(mask.as<uint8_t>()->at(0, 0, 0), 1);
    EXPECT_EQ(mask.as<uint8_t>()->at(5, 5, 5), 0);  // preserved
    EXPECT_EQ(mask.as<uint8_t>()->at(v.blobA.x() % 32, 16, 4), 1);

    // The mask follows a new range without another enable(): the background voxel that was 1 above
    // now drops out.
    tool.setRangeOriginal(900.0, 1100.0);  // the blobs
    EXPECT_EQ(tool.preview()->mem()->as<uint8_t>()->at(0, 0, 0), 0);

    // Remembered before disable(), after which preview() returns null. The pointer is only
    // compared with the list's entries, not dereferenced.
    const SharedImageSet *preview = tool.preview();
    tool.disable();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), preview), shown.end());
    EXPECT_EQ(tool.preview(), nullptr);
}

namespace {

// Thresholds a random frame of an odd size (blocks and cache lines end inside rows, the last
// block is partial, and the frame is large enough to be split over threads) and compares every
// voxel with the rule applied one voxel at a time in original units.
template <class T>
void expectApplyMatchesVoxelByVoxel(PixelType type, double shift, double scale, double lo,
                                    double hi, std::vector<uint8_t> preserved)
{
    SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", scale " << scale << ", "
                                      << preserved.size() << " preserved");
    const int w = 101, h = 67, s = 41;
    // Both buffers start uninitialized; the loop below writes every element before anything reads
    // them.
    auto image = TypedImage<T>::uninitialized(ImageDescriptor(type, w, h, s));
    auto labels = TypedImage<uint8_t>::uninitialized(ImageDescriptor(PixelType::UInt8, w, h, s));
    // The fixed seed gives the same voxels on every run, so a mismatch can be reproduced.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> label(0, 9);
    for (size_t i = 0; i < image->elements(); ++i) {
        // Floating-point images get values such as 20.25, so a bound can fall exactly on a stored
        // value with a fraction.
        image->pointer()[i] = T(value(random) + (std::is_floating_point_v<T> ? 0.25 : 0.0));
        labels->pointer()[i] = uint8_t(label(random));
    }
    // Copied before the labels move into their set, since apply() overwrites them in place and the
    // rule below needs the old values.
    const std::vector<uint8_t> before(labels->pointer(), labels->pointer() + labels->elements());
    SharedImageSet imageSet(std::move(image));
    SharedImageSet labelSet(std::move(labels));
    imageSet.get()->setShiftScale(shift, scale);
    // Taken after setShiftScale(), because toOriginal() below has to use the new shift and scale.
    const ImageDescriptor d = imageSet.get()->descriptor();

    const uint8_t active = 5;
    // No display is attached; apply() is tested here without any view or preview.
    Seg::ThresholdTool tool{DisplayWidgetMultiAdapter()};
    tool.setTargetLabelMap(&imageSet, &labelSet);
    tool.setRangeOriginal(lo, hi);
    tool.setActiveLabel(active);
    for (uint8_t p : preserved)
        tool.setPreserveLabel(p, true);
    const std::size_t changed = tool.apply(0);

    const T *values = imageSet.mem()->as<T>()->pointer();
    const uint8_t *after = std::as_const(labelSet).mem()->as<uint8_t>()->pointer();
    std::size_t expectedChanged = 0, mismatches = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const double original = d.toOriginal(double(values[i]));
        const bool locked
            = std::find(preserved.begin(), preserved.end(), before[i]) != preserved.end();
        // Both bounds are inclusive. A voxel that already holds the active label is not a change,
        // even when its value is in range.
        const bool take = original >= lo && original <= hi && !locked && before[i] != active;
        expectedChanged += take;
        mismatches += after[i] != (take ? active : before[i]);
    }
    // Guards against a case that passes because almost nothing is selected.
    EXPECT_GT(expectedChanged, 1000u);
    EXPECT_EQ(changed, expectedChanged);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace

// The first case maps 0.3 to 60.7 onto stored 100.6 to 221.4, so exactly 101 to 221 may be taken.
TEST(ThresholdTool, ApplyOnAllCoresMatchesTheVoxelByVoxelRule)
{
    // Bounds between stored values, so rounding the range to the element type matters.
    expectApplyMatchesVoxelByVoxel<int16_t>(PixelType::Int16, 50.0, 2.0, 0.3, 60.7, {3, 7});
    // Stored 100 to 180 are in range. With these labels preserved and 5 active, only voxels
    // labelled 0 can change.
    expectApplyMatchesVoxelByVoxel<uint8_t>(PixelType::UInt8, 0.0, 1.0, 99.5, 180.5,
                                            {1, 2, 3, 4, 6, 7, 8, 9});
    // The negative scale swaps the bounds: -400 becomes (-400 + 10.25) * -0.5 = 194.875 and -300.2
    // becomes 144.975, so stored 145 to 194 are taken.
    expectApplyMatchesVoxelByVoxel<uint32_t>(PixelType::UInt32, 10.25, -0.5, -400.0, -300.2, {0});
    // The lower bound equals a stored value, so 20.25 itself must be taken; the highest value
    // taken is 119.25.
    expectApplyMatchesVoxelByVoxel<float>(PixelType::Float, 0.0, 1.0, 20.25, 120.0, {});
}
