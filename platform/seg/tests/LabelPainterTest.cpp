// The label painter's stamp geometry in world millimetres, preserved labels, adaptive edge
// following and sampling along fast strokes; the brush's strokes through slice-view input.

#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <string>

using namespace Quarvex;
using Testing::BlobVolume;
using Testing::makeBlobVolume;

namespace {

// The voxels of the label map holding `value`, checked against a predicate on world points.
template <class F> bool allLabelled(const BlobVolume &v, uint8_t value, F &&inside)
{
    const ImageDescriptor &d = v.labelMap->get()->descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                if (v.label(x, y, z) == value && !inside(Eigen::Vector3i(x, y, z)))
                    return false;
    return true;
}

Eigen::Matrix4d obliquePose()
{
    // World → image: a rotation about an oblique axis plus a shift.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0)
        = Eigen::AngleAxisd(0.6, Eigen::Vector3d(1.0, 2.0, 0.5).normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(4.0, -7.0, 2.5);
    return m;
}

}  // namespace

TEST(LabelPainter, StampIsASphereOrADiscInMillimetresOnAnyPose)
{
    struct Case
    {
        const char *name;
        Eigen::Matrix4d pose;
        Eigen::Vector3d spacing;
        bool disc;
        std::size_t expected;  // lattice points of the shape on isotropic grids; 0: not checked
        int slices = 16;
    };
    const Case cases[] = {
        {"sphere r3", Eigen::Matrix4d::Identity(), {1, 1, 1}, false, 123},
        {"disc r3 axial", Eigen::Matrix4d::Identity(), {1, 1, 1}, true, 29},
        {"sphere anisotropic", Eigen::Matrix4d::Identity(), {0.7, 0.7, 2.5}, false, 0},
        {"sphere oblique", obliquePose(), {1, 1, 1}, false, 0},
        {"disc oblique", obliquePose(), {0.8, 0.8, 1.5}, true, 0},
        // A 2D image: the disc of its one plane, as a 2D view paints it.
        {"disc r3 on a 2D image", Eigen::Matrix4d::Identity(), {1, 1, 2.5}, true, 29, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BlobVolume v = makeBlobVolume(64, 64, c.slices, c.pose, c.spacing);
        Seg::LabelPainter painter;
        painter.setImage(v.image.get(), v.labelMap.get());
        painter.setRadiusMM(3.0);
        painter.setLabel(5);
        const Eigen::Vector3i centreVoxel(30, 30, c.slices / 2);
        const Eigen::Vector3d centre = v.world(centreVoxel);
        // The view plane of a 2D stroke: world z, whatever the volume's pose.
        const Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
        const auto dab
            = [&] { return c.disc ? painter.paintAt(centre, normal) : painter.paintAt(centre); };
        const std::size_t changed = dab();
        EXPECT_EQ(changed, v.count(5));
        if (c.expected) {
            EXPECT_EQ(changed, c.expected);
        }
        EXPECT_EQ(v.label(30, 30, centreVoxel.z()), 5);  // the voxel under the point
        // Half the extent of one voxel along the normal.
        double halfThickness = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            const Eigen::Vector3d step
                = v.labelMap->get()->pixelToWorld(Eigen::Vector3d::Unit(axis))
                  - v.labelMap->get()->pixelToWorld({0, 0, 0});
            halfThickness += 0.5 * std::abs(step.dot(normal));
        }
        // Inside the shape, widened (every labelled voxel) or narrowed (every voxel labelled)
        // by a margin, so that rounding on the rim decides neither way.
        const auto inShape = [&](const Eigen::Vector3i &voxel, double margin) {
            const Eigen::Vector3d d = v.world(voxel) - centre;
            if (!c.disc)
                return d.norm() <= 3.0 + margin;
            const double along = d.dot(normal);
            return std::abs(along) <= halfThickness + margin
                   && (d - along * normal).norm() <= 3.0 + margin;
        };
        EXPECT_TRUE(
            allLabelled(v, 5, [&](const Eigen::Vector3i &voxel) { return inShape(voxel, 1e-9); }));
        std::size_t missed = 0;
        for (int z = 0; z < c.slices; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    missed += inShape({x, y, z}, -1e-6) && v.label(x, y, z) != 5;
        EXPECT_EQ(missed, 0u);
        // A second dab at the same place changes nothing.
        EXPECT_EQ(dab(), 0u);
    }
}

TEST(LabelPainter, PreservedLabelsAreNeverOverwrittenAndTheChangedRegionIsNamed)
{
    BlobVolume v = makeBlobVolume();
    for (int x = 28; x <= 32; ++x)
        v.setLabel(x, 30, 8, 2);  // label B, locked
    v.setLabel(30, 31, 8, 3);     // label C, not locked
    Seg::LabelPainter painter;
    painter.setImage(v.image.get(), v.labelMap.get());
    painter.setRadiusMM(4.0);
    painter.setLabel(1);
    painter.setPreserveLabel(2, true);
    const uint64_t before = v.labelMap->get()->memVersion();
    painter.paintAt(v.world({30, 30, 8}));
    for (int x = 28; x <= 32; ++x)
        EXPECT_EQ(v.label(x, 30, 8), 2);
    EXPECT_EQ(v.label(30, 31, 8), 1);
    EXPECT_EQ(v.label(30, 30, 12), 1);
    // The writer names its box, so an undo record reads only that region.
    const auto region = v.labelMap->get()->changedRegionSince(before);
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->lower, Eigen::Vector3i(26, 26, 4));
    EXPECT_EQ(region->upper, Eigen::Vector3i(34, 34, 12));
    const Seg::LabelPainter::Box box = painter.takeChangedRegion();
    EXPECT_EQ(box.lower, region->lower);
    EXPECT_EQ(box.upper, region->upper);
    EXPECT_TRUE(painter.takeChangedRegion().empty());

    // Erasing (label 0) keeps the locked label too.
    painter.setLabel(0);
    painter.paintAt(v.world({30, 30, 8}));
    EXPECT_EQ(v.count(1), 0u);
    EXPECT_EQ(v.count(2), 5u);
}

TEST(LabelPainter, AdaptivePaintingStaysInsideTheBlob)
{
    for (const bool filterInput : {false, true}) {
        SCOPED_TRACE(filterInput ? "smoothed input" : "raw input");
        BlobVolume v = makeBlobVolume();
        Seg::LabelPainter painter;
        painter.setImage(v.image.get(), v.labelMap.get());
        painter.setRadiusMM(12.0);
        painter.setLabel(1);
        painter.setAdaptiveness(0.5);
        painter.setFilter(true);
        painter.setFilterInput(filterInput);
        painter.setFilterInputIterations(2);
        const std::size_t changed = painter.paintAt(v.world(v.blobA));
        EXPECT_GT(changed, 1000u);  // most of the blob (about 1400 voxels)
        EXPECT_TRUE(allLabelled(v, 1, [&](const Eigen::Vector3i &voxel) {
            return (voxel - v.blobA).cast<double>().norm()
                   <= v.blobRadius + (filterInput ? 1.5 : 0.0);
        }));
        // Without adaptiveness the same dab spills into the background.
        BlobVolume plain = makeBlobVolume();
        painter.setImage(plain.image.get(), plain.labelMap.get());
        painter.setAdaptiveness(0.0);
        EXPECT_GT(painter.paintAt(plain.world(plain.blobA)), changed + 1000);
    }
}

TEST(LabelPainter, ContiguousSegmentsLeaveNoGapBetweenDistantPositions)
{
    for (const bool onPath : {true, false}) {
        SCOPED_TRACE(onPath ? "contiguous" : "end points only");
        BlobVolume v = makeBlobVolume();
        Seg::LabelPainter painter;
        painter.setImage(v.image.get(), v.labelMap.get());
        painter.setRadiusMM(2.0);
        painter.setLabel(1);
        painter.setSampleOnPath(onPath);
        painter.paintAt(v.world({10, 20, 8}));
        painter.paintSegment(v.world({10, 20, 8}), v.world({40, 20, 8}), Eigen::Vector3d::UnitZ());
        int painted = 0;
        for (int x = 10; x <= 40; ++x)
            painted += v.label(x, 20, 8) == 1;
        EXPECT_EQ(painted, onPath ? 31 : 6);  // without: the two discs only
        EXPECT_EQ(v.label(25, 20, 9), 0);     // a 2D segment stays in its slice
    }
}

namespace {

struct BrushScene
{
    BlobVolume v = makeBlobVolume(64, 64, 16, obliquePose(), {1.0, 1.0, 1.0});
    GUI::RadiologyDisplay display;
    Seg::LabelPainter painter;
    Seg::Brush brush{painter, DisplayWidgetMultiAdapter(&display)};
    std::vector<std::string> events;

    BrushScene()
    {
        for (int p = 0; p < 3; ++p) {
            display.sliceView(p).setVisibleData({v.image.get(), v.labelMap.get()});
            display.sliceView(p).glSliceView().setViewportSize(200, 200);
            display.sliceView(p).fitToData();
        }
        painter.setImage(v.image.get(), v.labelMap.get());
        painter.setRadiusMM(2.0);
        painter.setLabel(1);
        brush.signalStrokeStarted.connect([this] { events.push_back("started"); });
        brush.signalLabelMapChanged.connect(
            [this](bool nonZero) { events.push_back(nonZero ? "changed 1" : "changed 0"); });
        brush.signalStrokeFinished.connect([this] { events.push_back("finished"); });
    }
    GUI::SliceView &axial() { return display.sliceView(Slice::Axial); }
    // The pixel of a world point in a view.
    Eigen::Vector2d pixel(GUI::View &view, const Eigen::Vector3d &world)
    {
        const Eigen::Vector3d p = view.glView().viewState().project(world);
        return Eigen::Vector2d(std::round(p.x()), std::round(p.y()));
    }
};

}  // namespace

TEST(Brush, MouseStrokeOnASliceViewPaintsUnderTheCursorAndReportsItsSteps)
{
    BrushScene s;
    s.brush.setPaintIn2D(true);
    // Before enabling, the view ignores the brush.
    const Eigen::Vector3d start = s.axial().glSliceView().slice().slice().center();
    Eigen::Vector2d a = s.pixel(s.axial(), start);
    using GUI::InputEvent;
    s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, a));
    s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, a));
    EXPECT_TRUE(s.events.empty());

    s.brush.enable();
    // One millimetre per pixel: a single move of 30 pixels jumps 30 voxels.
    s.axial().glSliceView().setZoom(s.axial().glSliceView().scale());
    a = s.pixel(s.axial(), start) - Eigen::Vector2d(15, 0);
    const Eigen::Vector2d b = a + Eigen::Vector2d(30, 0);
    EXPECT_TRUE(s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, a)).consumed);
    EXPECT_TRUE(s.brush.isPainting());
    s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 1, b));
    s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Release, 1, 0, b));
    EXPECT_FALSE(s.brush.isPainting());
    ASSERT_GE(s.events.size(), 3u);
    EXPECT_EQ(s.events.front(), "started");
    EXPECT_EQ(s.events[1], "changed 1");
    EXPECT_EQ(s.events.back(), "finished");

    // Every pixel between the two positions lies on a painted voxel.
    const SharedImage &frame = *s.v.labelMap->get();
    for (double x = a.x(); x <= b.x(); x += 1.0) {
        const Eigen::Vector3d w = s.axial().glView().viewState().unproject(x, a.y(), 0.5);
        const Eigen::Vector3d q = frame.worldToPixel(w);
        const Eigen::Vector3i voxel(int(std::lround(q.x())), int(std::lround(q.y())),
                                    int(std::lround(q.z())));
        ASSERT_TRUE((voxel.array() >= 0).all()
                    && (voxel.array() < Eigen::Array3i(64, 64, 16)).all());
        ASSERT_EQ(s.v.label(voxel.x(), voxel.y(), voxel.z()), 1)
            << "pixel x " << x << " from " << a.x() << " voxel " << voxel.transpose() << " q "
            << q.transpose();
    }

    // Erasing reports a change without a non-zero label; hovering is not consumed.
    s.events.clear();
    s.painter.setLabel(0);
    s.brush.stroke({start}, s.axial());
    EXPECT_EQ(s.events, (std::vector<std::string>{"started", "changed 0", "finished"}));
    EXPECT_FALSE(s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, a)).consumed);

    // Disabled again, the brush leaves the views.
    s.brush.disable();
    s.events.clear();
    s.axial().handleInputEvent(InputEvent::mouse(InputEvent::Press, 1, 1, a));
    EXPECT_TRUE(s.events.empty());
}

TEST(Brush, LinkedViewsFollowTheStrokeOnlyAsFarAsTheImageReaches)
{
    BrushScene s;
    s.brush.setLinkViews(true);
    s.brush.enable();
    const SharedImage &frame = *s.v.labelMap->get();
    // The voxel a view's slice passes through at its centre.
    const auto centreVoxel = [&](Slice::AnatomicalPlane plane) {
        return frame.worldToPixel(
            s.display.sliceView(plane).glSliceView().slice().slice().center());
    };
    const Eigen::Vector3d axialBefore = centreVoxel(Slice::Axial);
    const Eigen::Vector3d inside = frame.pixelToWorld(Eigen::Vector3d(40, 30, 8));
    s.brush.stroke({inside}, s.axial());
    EXPECT_TRUE(centreVoxel(Slice::Sagittal).isApprox(Eigen::Vector3d(40, 30, 8), 1e-6))
        << centreVoxel(Slice::Sagittal).transpose();

    // The stroke runs on past the right and the front border of the image: the other views stop
    // at the last column and the first row, where the image still is.
    const Eigen::Vector3d beyond = frame.pixelToWorld(Eigen::Vector3d(90, -12, 8));
    s.brush.stroke({inside, beyond}, s.axial());
    for (const Slice::AnatomicalPlane plane : {Slice::Sagittal, Slice::Coronal})
        EXPECT_TRUE(centreVoxel(plane).isApprox(Eigen::Vector3d(63, 0, 8), 1e-6))
            << plane << ": " << centreVoxel(plane).transpose();
    // The axial view, where the stroke is drawn, stays where it was.
    EXPECT_TRUE(centreVoxel(Slice::Axial).isApprox(axialBefore, 1e-9));
}

TEST(Brush, PreviewDrawsTheCircleAndTheAdaptiveOutlineOnlyInTheHoveredView)
{
    BrushScene s;
    s.painter.setRadiusMM(10.0);
    s.painter.setAdaptiveness(0.5);
    s.brush.enable();
    const Eigen::Vector3d centre = s.v.world(s.v.blobA);
    s.brush.move(centre, false, s.axial());
    s.brush.setShowCirclePreview(false);
    s.brush.setShowIsolinePreview(true);
    const std::vector<Eigen::Vector3d> outline = s.brush.previewLines(s.axial());
    ASSERT_FALSE(outline.empty());
    // The outline follows the blob's edge (radius 7), inside the brush circle (radius 10).
    for (const Eigen::Vector3d &p : outline)
        EXPECT_LE((p - centre).norm(), s.v.blobRadius + 1.5);
    EXPECT_TRUE(s.brush.previewLines(s.display.sliceView(Slice::Sagittal)).empty());

    s.brush.setShowIsolinePreview(false);
    s.brush.setShowCirclePreview(true);
    const std::vector<Eigen::Vector3d> circle = s.brush.previewLines(s.axial());
    ASSERT_EQ(circle.size(), 96u);
    for (const Eigen::Vector3d &p : circle)
        EXPECT_NEAR((p - centre).norm(), 10.0, 1e-9);
}
