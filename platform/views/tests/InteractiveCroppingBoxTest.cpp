/*
 * Checks how a crop box turns voxel margins into a placed box and back, how it reacts to the
 * mouse, and how a circle and a point outline are drawn. Mouse events go into a slice view, which
 * passes them to the box through an adapter; the box moves a side and emits its signal, and
 * cropOffsets() reads the resulting margins. The drawing tests render a view into a log and
 * inspect the recorded primitives, so they compare coordinates instead of pixels.
 */
#include <Quarvex/Data/Image.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/GlCircle.h>
#include <Quarvex/Views/GlFreeform.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/InteractiveCroppingBox.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;
using GUI::InputEvent;

namespace {

Image volume(const Eigen::Vector3d &spacing, const Eigen::Matrix4d &pose)
{
    ImageDescriptor d(PixelType::UInt8, 100, 80, 40);
    d.setSpacing(spacing, true);
    return Image(d, pose);
}

TEST(InteractiveCroppingBox, MarginsRoundTripOnAnyPose)
{
    Eigen::Matrix4d rotated = Eigen::Matrix4d::Identity();
    rotated.block<3, 3>(0, 0)
        = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    rotated.block<3, 1>(0, 3) = Eigen::Vector3d(7, -4, 11);
    struct Case
    {
        const char *what;
        Image image;
    };
    // The second case separates voxels from millimetres: 10 voxels at 0.7 mm are 7 mm, and 3
    // slices at 2.5 mm are 7.5 mm, yet the margins must come back as 10 and 3. The rotation and
    // shift make sure they are measured along the image's own axes.
    const Case cases[] = {{"unit_spacing", volume({1, 1, 1}, Eigen::Matrix4d::Identity())},
                          {"anisotropic_rotated", volume({0.7, 0.7, 2.5}, rotated)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InteractiveCroppingBox box(c.image, {10, 5, 0}, {20, 0, 3});
        auto [lower, upper] = box.cropOffsets(c.image);
        // The comparison is exact, so rounding errors from the rotated pose must not turn a margin
        // of 10 into 9.
        EXPECT_EQ(lower, Eigen::Vector3i(10, 5, 0));
        EXPECT_EQ(upper, Eigen::Vector3i(20, 0, 3));
        box.update(c.image, {0, 0, 0}, {0, 0, 0});
        // The structured bindings name the elements of a stored pair, so std::tie can assign the
        // new margins to them.
        std::tie(lower, upper) = box.cropOffsets(c.image);
        EXPECT_EQ(lower, Eigen::Vector3i::Zero());
        EXPECT_EQ(upper, Eigen::Vector3i::Zero());
    }
}

TEST(InteractiveCroppingBox, DraggingASideMovesItAndAnnouncesTheChange)
{
    const Image image = volume({1, 1, 1}, Eigen::Matrix4d::Identity());
    // Voxel x from 0 to 99 lies at world x = i - 49.5; the box's low x side (margin 10) at -40.
    InteractiveCroppingBox box(image, {10, 0, 0}, {0, 0, 0});
    int changes = 0;
    SignalReceiver receiver;
    box.signalCropBoxChanged.connect(&receiver, [&] { ++changes; });

    GUI::SliceView axial("Axial", Slice::Axial, true);
    axial.glSliceView().setViewportSize(200, 200);
    InteractiveViewAdapter adapter(&axial);
    adapter.addObject(&box);

    // Pixel x = 100 + world x at 1 mm per pixel.
    EXPECT_FALSE(axial.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {100, 100}))
                     .consumed);  // inside, far from every side
    axial.handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, {100, 100}));
    // Pixel 62 is world x = -38, 2 mm inside the low side at -40, which is near enough to grab it.
    EXPECT_TRUE(
        axial.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {62, 100})).consumed);
    EXPECT_TRUE(box.isDragging());
    axial.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 1, {80, 100}));
    // The side goes to the pointer itself and keeps no grab offset: pixel 80 is world x = -20, 30
    // mm from the image edge at -50. Adding the 18 mm of travel to the old side would give a
    // margin of 28.
    EXPECT_EQ(box.cropOffsets(image).first, Eigen::Vector3i(30, 0, 0));
    // Beyond the image's low side: a negative margin, for the caller to limit.
    axial.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 1, {40, 100}));
    // Pixel 40 is world x = -60, 10 mm outside the image edge, hence -10.
    EXPECT_EQ(box.cropOffsets(image).first, Eigen::Vector3i(-10, 0, 0));
    EXPECT_EQ(box.cropOffsets(image).second, Eigen::Vector3i::Zero());
    EXPECT_TRUE(
        axial.handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, {40, 100})).consumed);
    EXPECT_FALSE(box.isDragging());
    // One signal for each of the two moves; the press and the release add none.
    EXPECT_EQ(changes, 2);

    // update() places the box without announcing it.
    box.update(image, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(changes, 2);

    adapter.removeObject(&box);
    EXPECT_TRUE(axial.glView().objects().empty());
    // After update() the low x margin is 1, so that side lies at world x = -49, exactly under
    // pixel 51. The press would hit it if the box still received input.
    EXPECT_FALSE(
        axial.handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, {51, 100})).consumed);
}

TEST(GlCircle, SliceViewsDrawItOnlyInTheirOwnPlane)
{
    GUI::SliceView axial("Axial", Slice::Axial, true);
    axial.glSliceView().setViewportSize(200, 200);
    GUI::SliceView sagittal("Sagittal", Slice::Sagittal, true);
    sagittal.glSliceView().setViewportSize(200, 200);
    GlCircle circle;
    // The two direction vectors are neither of unit length nor perpendicular. They only span the
    // plane, here z = 0, and must not distort the radius of 5.
    circle.setCircle({3, 4, 0}, {2, 0, 0}, {1, 1, 0}, 5.0);
    axial.glView().addObject(&circle);
    sagittal.glView().addObject(&circle);

    const auto axialLog = Testing::recordView(axial);
    const auto items = Testing::DrawLogInspector(axialLog).items("Axial", "GlCircle");
    ASSERT_EQ(items.size(), 1u);
    for (const Eigen::Vector3d &p : items[0]->vertices) {
        EXPECT_NEAR((p - Eigen::Vector3d(3, 4, 0)).norm(), 5.0, 1e-9);
        EXPECT_NEAR(p.z(), 0.0, 1e-12);
    }
    const auto sagittalLog = Testing::recordView(sagittal);
    // The circle does cross the sagittal plane x = 0, since its centre is at x = 3 and its radius
    // is 5, but a mere crossing draws nothing.
    EXPECT_TRUE(Testing::DrawLogInspector(sagittalLog).items("Sagittal", "GlCircle").empty());
}

TEST(GlFreeform, DrawsItsPointsClosedOrOpenOnceItHasTwo)
{
    GUI::SliceView axial("Axial", Slice::Axial, true);
    axial.glSliceView().setViewportSize(200, 200);
    GlFreeform outline;
    // A single point makes no line, so no item at all may be recorded.
    outline.setPoints({{0, 0, 0}});
    axial.glView().addObject(&outline);
    EXPECT_TRUE(
        Testing::DrawLogInspector(Testing::recordView(axial)).items("Axial", "GlFreeform").empty());

    const std::vector<Eigen::Vector3d> square = {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}};
    outline.setPoints(square);
    outline.setClosed(true);
    const auto log = Testing::recordView(axial);
    const auto items = Testing::DrawLogInspector(log).items("Axial", "GlFreeform");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->kind, GL::PrimitiveKind::LineLoop);
    // The closing edge comes from the LineLoop kind, so the first point is not repeated at the end
    // of the vertices.
    EXPECT_EQ(items[0]->vertices, square);
    outline.setClosed(false);
    const auto open = Testing::recordView(axial);
    EXPECT_EQ(Testing::DrawLogInspector(open).items("Axial", "GlFreeform")[0]->kind,
              GL::PrimitiveKind::LineStrip);
    EXPECT_EQ(outline.bounds().max, Eigen::Vector3d(5, 5, 0));
}

}  // namespace
