// The lasso of the slice views: the outline extruded along the view direction.

#include <Quarvex/Seg/FreeformSelector.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <gtest/gtest.h>

using namespace Quarvex;

TEST(FreeformSelector, LassoOnAnAxialViewSelectsTheOutlineThroughAllSlices)
{
    Testing::BlobVolume v = Testing::makeBlobVolume(32, 32, 8);
    GUI::RadiologyDisplay display;
    GUI::SliceView &axial = display.sliceView(Slice::Axial);
    axial.setVisibleData({v.image.get()});
    axial.glSliceView().setViewportSize(200, 200);
    axial.fitToData();
    Seg::FreeformSelector selector{DisplayWidgetMultiAdapter(&display)};
    int finished = 0;
    // The counter is read straight after each lasso() call, so the signal has to fire before
    // lasso() returns.
    selector.signalSelectionFinished.connect([&] { ++finished; });
    selector.setImageToBeSelected(v.image.get());
    // A square from voxel (4, 4) to (12, 10) of the middle slice.
    const std::vector<Eigen::Vector3d> square
        = {v.world({4, 4, 3}), v.world({12, 4, 3}), v.world({12, 10, 3}), v.world({4, 10, 3})};
    // A disabled selector must ignore the outline; the same call counts once after enable().
    selector.lasso(square, axial);
    EXPECT_EQ(finished, 0) << "disabled";
    selector.enable();
    selector.lasso(square, axial);
    ASSERT_EQ(finished, 1);
    const SharedImageSet *selected = selector.selectedVolume();
    ASSERT_NE(selected, nullptr);
    const auto &mask = *selected->mem()->as<uint8_t>();
    EXPECT_EQ(mask.descriptor().channels, 1);
    // The outline was drawn in slice 3 only; 0 and 7 are the first and last of the 8 slices, so
    // they prove the extrusion. (8, 7) lies inside, (2, 7) left of x = 4 and (8, 12) beyond y =
    // 10.
    for (const int z : {0, 3, 7}) {
        EXPECT_EQ(mask.at(8, 7, z), 1);
        EXPECT_EQ(mask.at(2, 7, z), 0);
        EXPECT_EQ(mask.at(8, 12, z), 0);
    }
    // The mask is read before this call, as selectedVolume() returns null afterwards.
    selector.clearSelectedVolume();
    EXPECT_EQ(selector.selectedVolume(), nullptr);
}
