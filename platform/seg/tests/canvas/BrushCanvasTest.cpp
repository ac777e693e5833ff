// Brush strokes driven by real mouse events on the display widget (OpenGL canvas under Xvfb,
// the raster canvas elsewhere): the voxels under the cursor are painted in world coordinates,
// on an oblique volume too, and a stroke whose mouse positions jump 30 voxels leaves no gap.

#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Seg/Brush.h>
#include <Quarvex/Seg/LabelPainter.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quarvex;

// Checks the segmentation brush end to end by sending Qt mouse events to the display's canvas
// widget and then reading back voxels or preview lines. Both tests wire up the same chain: a
// synthetic volume, a display showing it, a painter bound to image and label map, and a brush
// listening on the display. The first test drags across the axial view and inspects the label map,
// while the second only hovers and asks the brush for its outline in each view.
extern bool g_haveDisplay;

namespace {

Eigen::Matrix4d pose(bool oblique)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    if (oblique) {
        // AngleAxis expects a unit axis, hence the normalisation. The 0.5 is in radians, about
        // 28.6 degrees, so no image axis stays aligned with a world axis.
        m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.5, Eigen::Vector3d(0.3, 1.0, 0.4).normalized())
                                  .toRotationMatrix();
        m.block<3, 1>(0, 3) = Eigen::Vector3d(3.0, -2.0, 1.5);
    }
    return m;
}

}  // namespace

TEST(BrushOnCanvas, MouseStrokePaintsUnderTheCursorWithoutGaps)
{
    // GTEST_SKIP returns from the test body, so no widget is built without a display.
    if (!g_haveDisplay)
        GTEST_SKIP() << "no X display: the canvas tests run under xvfb-run (scripts/test.sh)";
    for (const bool oblique : {false, true}) {
        SCOPED_TRACE(oblique ? "oblique volume" : "axis-aligned volume");
        // Everything is rebuilt for each pose, so labels painted in the aligned run cannot satisfy
        // the checks of the oblique one. The volume is declared first and therefore outlives the
        // display and painter, which are given raw pointers into it.
        Testing::BlobVolume v = Testing::makeBlobVolume(64, 64, 16, pose(oblique));
        GUI::RadiologyDisplay display;
        display.showData(v.image.get());
        display.showData(v.labelMap.get());
        Seg::LabelPainter painter;
        painter.setImage(v.image.get(), v.labelMap.get());
        // The radius is small against the 30 mm between the two mouse positions. Stamping only at
        // those positions would cover about 1.5 mm around each, so the voxels between them are
        // labelled only if the brush fills in the path.
        painter.setRadiusMM(1.5);
        painter.setLabel(1);
        Seg::Brush brush(painter, DisplayWidgetMultiAdapter(&display));
        brush.setPaintIn2D(true);
        brush.enable();

        GUI::QtDisplayWidget widget(&display);
        widget.resize(1000, 800);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        for (const auto &view : display.views())
            if (auto *s = dynamic_cast<GUI::SliceView *>(view.get()))
                s->fitToData();
        display.view3D().fitToData();
        widget.repaintNow();
        QWidget *canvas = widget.findChild<QWidget *>();
        ASSERT_NE(canvas, nullptr);

        // Through the middle of the volume, 30 voxels along image x, in two mouse positions.
        GUI::SliceView &axial = display.sliceView(Slice::Axial);
        const QRect viewport = axial.viewport();
        const GL::ViewState state = axial.glView().viewState();
        // Working from the slice's own centre and horizontal direction keeps the stroke in the
        // displayed plane for both poses. With 1 mm voxels, 15 to either side of the centre stays
        // well inside the 64 voxel width.
        const Eigen::Vector3d centre = axial.glSliceView().slice().slice().center();
        const Eigen::Vector3d along = axial.glSliceView().slice().slice().horizontal().normalized();
        const Eigen::Vector3d a = centre - 15.0 * along, b = centre + 15.0 * along;
        // Projection gives pixels relative to the view, whereas mouse events need canvas
        // coordinates, so the viewport's corner is added.
        const auto pixel = [&](const Eigen::Vector3d &w) {
            const Eigen::Vector3d p = state.project(w);
            return QPoint(viewport.x() + int(std::lround(p.x())),
                          viewport.y() + int(std::lround(p.y())));
        };
        const QPoint pa = pixel(a), pb = pixel(b);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, pa);
        // A drag is a move with no triggering button but with the left button in the held state.
        // sendEvent delivers it synchronously, so the brush has handled it before the release
        // follows.
        QMouseEvent move(QEvent::MouseMove, pb, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, pb);
        widget.repaintNow();

        // Every point between the two positions, taken back from the view's pixels, lies on a
        // painted voxel.
        const SharedImage &frame = *v.labelMap->get();
        int checked = 0;
        for (int x = std::min(pa.x(), pb.x()); x <= std::max(pa.x(), pb.x()); ++x) {
            // Fraction of the way from pa to pb, correct whichever end is further left. With pa.x
            // 400 and pb.x 600, x = 450 gives 0.25; with the ends swapped it gives 0.75.
            const double t = double(x - pa.x()) / double(pb.x() - pa.x());
            const double y = pa.y() + t * (pb.y() - pa.y());
            // Undoes pixel(): the viewport corner comes off again before the view state maps the
            // point back to world space.
            const Eigen::Vector3d w = state.unproject(x - viewport.x(), y - viewport.y(), 0.5);
            const Eigen::Vector3d q = frame.worldToPixel(w);
            // Integer pixel coordinates are voxel centres, so rounding picks the voxel containing
            // the point: 17.6 belongs to voxel 18.
            const Eigen::Vector3i voxel(int(std::lround(q.x())), int(std::lround(q.y())),
                                        int(std::lround(q.z())));
            // Points beyond the grid have no label to read, so they are skipped instead of
            // indexing outside the label map.
            if ((voxel.array() < 0).any() || (voxel.array() >= Eigen::Array3i(64, 64, 16)).any())
                continue;
            ++checked;
            ASSERT_EQ(v.label(voxel.x(), voxel.y(), voxel.z()), 1) << "pixel x " << x;
        }
        // Guards against an empty success: if the mapping were off and nearly every point were
        // skipped, the loop above would pass without testing anything.
        EXPECT_GT(checked, 20);
        // A 2D stroke stays in one voxel layer around the plane: nothing far off the plane.
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    if (v.label(x, y, z) == 1) {
                        // Distance along the slice normal from the plane to the voxel's centre.
                        // The limit of 1.0 is below the 1.5 mm brush radius, so paint spreading by
                        // the full radius across the plane would fail here.
                        const double off
                            = std::abs((frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - centre)
                                           .dot(axial.glSliceView().slice().slice().normal()));
                        ASSERT_LT(off, 1.0);
                    }
    }
}

TEST(BrushOnCanvas, TheOutlineGoesWhenThePointerLeavesItsView)
{
    if (!g_haveDisplay)
        GTEST_SKIP() << "no X display: the canvas tests run under xvfb-run (scripts/test.sh)";
    Testing::BlobVolume v = Testing::makeBlobVolume(64, 64, 16);
    GUI::RadiologyDisplay display;
    display.showData(v.image.get());
    display.showData(v.labelMap.get());
    Seg::LabelPainter painter;
    painter.setImage(v.image.get(), v.labelMap.get());
    painter.setRadiusMM(3.0);
    painter.setLabel(1);
    Seg::Brush brush(painter, DisplayWidgetMultiAdapter(&display));
    brush.enable();
    GUI::QtDisplayWidget widget(&display);
    widget.resize(1000, 800);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    for (const auto &view : display.views())
        if (auto *s = dynamic_cast<GUI::SliceView *>(view.get()))
            s->fitToData();
    widget.repaintNow();
    QWidget *canvas = widget.findChild<QWidget *>();
    ASSERT_NE(canvas, nullptr);
    GUI::SliceView &axial = display.sliceView(Slice::Axial);
    GUI::SliceView &coronal = display.sliceView(Slice::Coronal);
    // No button is held, so this is a pure hover at the middle of the given view, in canvas
    // coordinates.
    const auto hover = [&](const GUI::SliceView &view) {
        QMouseEvent move(QEvent::MouseMove, view.viewport().center(), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    };

    // The outline has to be seen in the axial view first; otherwise its absence after the next
    // move would prove nothing.
    hover(axial);
    EXPECT_FALSE(brush.previewLines(axial).empty());
    // From one view into another: the outline follows the pointer.
    hover(coronal);
    EXPECT_TRUE(brush.previewLines(axial).empty());
    EXPECT_FALSE(brush.previewLines(coronal).empty());
    // Out of the display altogether: no outline is left behind.
    QEvent leave(QEvent::Leave);
    // Sent straight to the canvas, so the result does not depend on where the real pointer is.
    QApplication::sendEvent(canvas, &leave);
    EXPECT_TRUE(brush.previewLines(coronal).empty());
}
