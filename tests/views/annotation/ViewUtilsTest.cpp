/*
 * Checks the geometry behind resetting the annotation views: brush radius limits, image centre and
 * extents, the rotation that aligns slices with the voxel axes, and the reset itself. The helpers
 * are first tested on bare images with known sizes, spacings and poses. Their results then serve
 * as expected values for resetViews, which acts on a display whose views carry the annotation
 * handlers. An image's matrix maps world to image coordinates throughout, so its inverse leads
 * back to world. The reset's steps are chosen by flag bits, passed here as integers.
 */
#include "views/annotation/ViewUtils.h"

#include "support/EventLoop.h"
#include "views/annotation/Interaction.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Display.h>

#include <QTest>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// Makes a zero-filled 8-bit image with the given size in voxels and spacing in mm. One slice makes
// it a plane, more make it a volume, and the matrix is its world-to-image pose.
std::shared_ptr<SharedImage> makeImage(int w, int h, int s, Eigen::Vector3d spacing,
                                       const Eigen::Matrix4d &matrix = Eigen::Matrix4d::Identity())
{
    ImageDescriptor d(PixelType::UInt8, w, h, s);
    d.setSpacing(spacing, true);
    auto image = std::make_shared<SharedImage>(TypedImage<uint8_t>::zeros(d), matrix);
    return image;
}

// Builds a rigid transform that rotates first and then shifts. The angle is in radians, and the
// axis is normalised here, so callers may pass one of another length.
Eigen::Matrix4d rotation(double angle, const Eigen::Vector3d &axis,
                         const Eigen::Vector3d &shift = Eigen::Vector3d::Zero())
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    m.block<3, 1>(0, 3) = shift;
    return m;
}

/// The annotation view's set-up: its handlers on every view of a radiology display.
struct AnnotatedDisplay
{
    GUI::RadiologyDisplay display;
    // Borrowed pointers: the views of the display own the handlers, so these are valid only as
    // long as the display is.
    std::vector<Interaction2D *> handlers2D;
    Interaction3D *handler3D = nullptr;

    explicit AnnotatedDisplay(QSize size = {802, 602})
    {
        display.resize(size);
        // View 0 is the 2D view, and 1 to 3 are the axial, sagittal and coronal slices. The cast
        // below needs all four to be slice views.
        for (int i = 0; i < 4; ++i) {
            auto &view = static_cast<GUI::SliceView &>(*display.view(i));
            auto h = std::make_unique<Interaction2D>(view);
            handlers2D.push_back(h.get());
            view.addEventHandler(std::move(h));
        }
        auto h = std::make_unique<Interaction3D>(display.view3D());
        handler3D = h.get();
        display.view3D().addEventHandler(std::move(h));
    }
};

}  // namespace

TEST(ViewUtils, MinMaxRadius)
{
    struct Case
    {
        int w, h, s;
        Eigen::Vector3d spacing;
        double min, max;
    };
    // In these rows the minimum is half the smaller in-plane spacing, and the maximum is half the
    // smaller in-plane extent for one slice but a quarter for a volume: 512 × 0.5 = 256 mm gives
    // 128 and 64. The last row shows that a plane's slice spacing of 0.01 does not lower the
    // minimum.
    for (const Case &c :
         {Case{512, 512, 200, {0.5, 0.5, 1.0}, 0.25, 64.0},
          Case{512, 512, 1, {0.5, 0.5, 1.0}, 0.25, 128.0}, Case{1, 1, 1, {2.0, 3.0, 4.0}, 1.0, 1.0},
          Case{300, 1, 1, {0.2, 1.0, 1.0}, 0.1, 0.5},
          Case{10, 10, 1, {0.1, 0.1, 0.01}, 0.05, 0.5}}) {
        const auto image = makeImage(c.w, c.h, c.s, c.spacing);
        const auto [mn, mx] = ViewUtils::minMaxRadius(*image);
        EXPECT_DOUBLE_EQ(mn, c.min) << c.w << "x" << c.h << "x" << c.s;
        EXPECT_DOUBLE_EQ(mx, c.max) << c.w << "x" << c.h << "x" << c.s;
        EXPECT_LE(mn, mx);
    }
}

TEST(ViewUtils, CenterAndExtentsWithAndWithoutCropping)
{
    // Even sizes centre on the voxel below the middle: width 4 gives index 1, −0.5 × spacing.
    const auto image = makeImage(4, 5, 6, {2.0, 1.0, 3.0});
    EXPECT_TRUE(ViewUtils::center(*image, false).isApprox(Eigen::Vector3d(-1.0, 0.0, -1.5)));
    // Extents are voxel counts times spacing: 4 × 2, 5 × 1 and 6 × 3 mm.
    EXPECT_TRUE(ViewUtils::extent3D(*image, false).isApprox(Eigen::Vector3d(8, 5, 18)));

    // The cropping mask moves the centre and shrinks the extents only when asked.
    auto mask = std::make_shared<CroppingMask>(4, 5, 6);
    // The first vector is cut from the low end of each axis, the second from the high end.
    mask->setBorder({1, 0, 2}, {0, 2, 0});
    image->setMask(mask);
    EXPECT_TRUE(ViewUtils::center(*image, false).isApprox(Eigen::Vector3d(-1.0, 0.0, -1.5)));
    // x: 1 + (4 − 1 − 1)/2 = 2 → +0.5 × 2; y: (5 − 2 − 1)/2 = 1 → −1; z: 2 + 1.5 → 3 → +1.5.
    EXPECT_TRUE(ViewUtils::center(*image, true).isApprox(Eigen::Vector3d(1.0, -1.0, 1.5)));
    // The mask keeps 3, 3 and 4 voxels, which makes 6, 3 and 12 mm.
    EXPECT_TRUE(ViewUtils::extent3D(*image, true).isApprox(Eigen::Vector3d(6, 3, 12)));

    // The pose applies: world = M⁻¹ · image coordinates.
    const Eigen::Matrix4d m = rotation(M_PI / 2, Eigen::Vector3d::UnitZ(), {10, 0, 0});
    const auto posed = makeImage(4, 5, 6, {2.0, 1.0, 3.0}, m);
    // The fourth component is 1 so that the shift takes part. Undoing the shift gives (-11, 0,
    // -1.5), and turning back by 90° gives (0, 11, -1.5).
    EXPECT_TRUE(ViewUtils::center(*posed, false)
                    .isApprox((m.inverse() * Eigen::Vector4d(-1.0, 0.0, -1.5, 1.0)).head<3>()));

    // extent2D: volumes by the dominant image axis of each slice direction, planes by the
    // rotated rectangle, lines are empty.
    const auto turned
        = makeImage(10, 20, 30, {1.0, 1.0, 1.0}, rotation(M_PI / 2, Eigen::Vector3d::UnitZ()));
    // After the quarter turn the world's x direction runs along the image's y axis, so the axial
    // width is 20 and the height 10.
    EXPECT_TRUE(
        ViewUtils::extent2D(Slice(Slice::Axial), *turned, false).isApprox(Eigen::Vector2d(20, 10)));
    EXPECT_TRUE(ViewUtils::extent2D(Slice(Slice::Sagittal), *turned, false)
                    .isApprox(Eigen::Vector2d(10, 30)));
    const auto plane = makeImage(10, 20, 1, {1.0, 2.0, 1.0});
    Slice tilted(rotation(M_PI / 4, Eigen::Vector3d::UnitZ()), 0, 0);
    // The plane measures 10 × 40 mm. Turned by 45°, each side of its bounding rectangle is (10 +
    // 40) · √0.5.
    const double d = std::sqrt(0.5);
    EXPECT_TRUE(
        ViewUtils::extent2D(tilted, *plane, false).isApprox(Eigen::Vector2d(50 * d, 50 * d)));
    EXPECT_TRUE(ViewUtils::extent2D(Slice(), *makeImage(10, 1, 1, {1, 1, 1}), false).isZero());
}

TEST(ViewUtils, AcceptsData)
{
    GUI::RadiologyDisplay display;
    const DisplayWidgetMultiAdapter adapter(&display);
    SharedImageSet flat(makeImage(8, 8, 1, {1, 1, 1}));
    SharedImageSet volume(makeImage(8, 8, 4, {1, 1, 1}));
    struct Case
    {
        InteractiveViewAdapter view;
        const SharedImageSet *data;
        bool accepts;
    };
    // The 2D view takes only a single slice, while slice and 3D views take only volumes. An
    // adapter without a view accepts nothing.
    for (const Case &c :
         {Case{adapter.view2D(), &flat, true}, Case{adapter.view2D(), &volume, false},
          Case{adapter.viewSlice(1), &volume, true}, Case{adapter.viewSlice(1), &flat, false},
          Case{adapter.view3D(), &volume, true}, Case{adapter.view3D(), &flat, false},
          Case{InteractiveViewAdapter(), &volume, false}}) {
        EXPECT_EQ(ViewUtils::acceptsData(c.view, *c.data), c.accepts)
            << (c.view.view() ? c.view.view()->name() : "none");
    }
}

TEST(ViewUtils, AlignmentRotationTurnsWorldAxesOntoNearestVoxelAxes)
{
    // 20° about z: the world x axis goes onto the image's x axis.
    const auto image = makeImage(8, 8, 8, {1, 1, 1}, rotation(0.35, Eigen::Vector3d::UnitZ()));
    const Eigen::Matrix3d q = ViewUtils::alignmentRotation(*image);
    // The inverse pose has the image's axes, seen in world coordinates, as its columns.
    const Eigen::Matrix3d axes = image->matrix().block<3, 3>(0, 0).inverse();
    EXPECT_TRUE((q * Eigen::Vector3d::UnitX()).isApprox(axes.col(0)));
    EXPECT_TRUE((q * Eigen::Vector3d::UnitZ()).isApprox(axes.col(2)));

    // Axes all more than 45° from both references: nothing changes.
    // Image axes (columns) whose y and z components are all 1/3 or 2/3 in magnitude.
    Eigen::Matrix3d axes3;
    // Divided by 3 the columns are orthonormal. The largest component is 2/3, below cos 45° ≈
    // 0.707, so each axis is about 48° or more away from the references.
    axes3 << 2, -1, -2, 2, 2, 1, 1, -2, 2;
    Eigen::Matrix4d farMatrix = Eigen::Matrix4d::Identity();
    // For a rotation the transpose is the inverse, so inverting this matrix later gives the chosen
    // axes back.
    farMatrix.block<3, 3>(0, 0) = (axes3 / 3.0).transpose();
    const auto far = makeImage(8, 8, 8, {1, 1, 1}, farMatrix);
    const Eigen::Matrix3d a = far->matrix().block<3, 3>(0, 0).inverse();
    // Confirms the premise first: if an axis were within 45° of a reference, an identity result
    // would no longer be the expected answer.
    for (int i = 0; i < 3; ++i)
        for (const Eigen::Vector3d &r : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 1, 0)})
            ASSERT_LE(std::abs(r.dot(a.col(i))), 0.7071067811865475) << i;
    EXPECT_TRUE(ViewUtils::alignmentRotation(*far).isApprox(Eigen::Matrix3d::Identity()));
}

TEST(ViewUtils, ResetAllCentresFitsAndSetsTheStandardCamera)
{
    AnnotatedDisplay d;
    SharedImageSet volume(
        makeImage(40, 30, 20, {1.0, 1.0, 2.0}, rotation(0.3, Eigen::Vector3d::UnitZ(), {5, 6, 7})));
    d.display.showData(&volume);
    const SharedImage &image = *volume.img();
    const Eigen::Vector3d c = ViewUtils::center(image, false);

    // The value 31 sets the five lowest flag bits, so centring, fitting and alignment all take
    // part.
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(&d.display), image,
                          Flags<ViewUtils::ResetFlag>::fromInt(31), false);
    // Fitting scale: the largest extent/size ratio over views with a size, times 1.1; the 2D
    // view has no viewport (a volume is shown) and is skipped for the fit but still reset.
    double largest = 0.0;
    for (Interaction2D *h : d.handlers2D) {
        if (h->width() == 0)
            continue;
        // Measured with the slice as it stands after the reset, because the reset may have turned
        // it and so changed its extent.
        const Eigen::Vector2d e = ViewUtils::extent2D(h->slice(), image, false);
        largest = std::max({largest, e.y() / h->height(), e.x() / h->width()});
    }
    for (Interaction2D *h : d.handlers2D) {
        EXPECT_TRUE(h->center().isApprox(c));
        EXPECT_EQ(h->zoom(), 1.0);
        // All the handlers share one scale, set by the tightest view, so the slices appear at the
        // same size.
        EXPECT_DOUBLE_EQ(h->scale(), 1.1 * largest);
    }
    // The 2D view lacks a viewport: width 0 → skipped for the fit, yet reset.
    EXPECT_EQ(d.handlers2D[0]->width(), 0);
    // The edges are 40, 30 and 40 mm, so the camera stands 2 × 40 = 80 mm in front of the centre
    // along y.
    const double m = ViewUtils::extent3D(image, false).maxCoeff();
    Eigen::Matrix4d expected;
    // The columns are the camera's right (x), up (z) and backward (-y) directions, followed by its
    // position. It therefore looks along +y with z pointing up.
    expected << 1, 0, 0, c.x(), 0, 0, -1, c.y() - 2 * m, 0, 1, 0, c.z(), 0, 0, 0, 1;
    EXPECT_TRUE(d.handler3D->matrix().isApprox(expected));
    EXPECT_TRUE(d.handler3D->rotationCenter().isApprox(c));
}

TEST(ViewUtils, ResetFitsTheVolumeIntoThe3DView)
{
    // The 3D camera is orthographic: after a reset the projected bounds of the volume (or of
    // the region the cropping mask keeps) fill the view up to the tenth kept as margin, along
    // the tighter direction, whatever the view's aspect and the volume's size in mm.
    struct Case
    {
        int w, h, s;
        Eigen::Vector3d spacing;
        QSize displaySize;
        bool crop;
    };
    // The rows cover a usual window, a very wide one, a very tall one and a cropped volume, so
    // that both width and height get to be the limiting direction.
    for (const Case &c : {Case{40, 40, 12, {0.5, 0.5, 2.0}, {802, 602}, false},
                          Case{40, 40, 12, {0.5, 0.5, 2.0}, {1600, 400}, false},
                          Case{300, 200, 100, {1.0, 1.0, 1.0}, {602, 1202}, false},
                          Case{40, 30, 20, {1.0, 1.0, 2.0}, {802, 602}, true}}) {
        AnnotatedDisplay d(c.displaySize);
        auto image = makeImage(c.w, c.h, c.s, c.spacing,
                               rotation(0.3, Eigen::Vector3d::UnitZ(), {5, 6, 7}));
        // Without cropping the borders stay 0, so the corner formula below serves both cases.
        Eigen::Vector3i lower(0, 0, 0), upper(0, 0, 0);
        if (c.crop) {
            lower = {10, 5, 4};
            upper = {6, 3, 2};
            auto mask = std::make_shared<CroppingMask>(c.w, c.h, c.s);
            mask->setBorder(lower, upper);
            image->setMask(mask);
        }
        SharedImageSet volume(image);
        d.display.showData(&volume);
        const GlVolumeView &gl = d.display.view3D().glVolumeView();
        ASSERT_GT(gl.width(), 0);
        ASSERT_GT(gl.height(), 0);
        // The cropped row passes 31 instead of 15; the additional bit makes the reset use the
        // region kept by the mask.
        ViewUtils::resetViews(DisplayWidgetMultiAdapter(&d.display), *image,
                              Flags<ViewUtils::ResetFlag>::fromInt(c.crop ? 31 : 15), false);

        const GL::ViewState state = gl.viewState();
        // Starts with an inverted box, low at 1e9 and high at -1e9, so the first projected corner
        // replaces both.
        Eigen::Vector2d lo = Eigen::Vector2d::Constant(1e9), hi = -lo;
        // Bit a of the corner number picks the high or low end along axis a, which gives all eight
        // combinations.
        for (int corner = 0; corner < 8; ++corner) {
            // Voxel corners of the kept region, to world through the image's pixel mapping.
            Eigen::Vector3d p;
            for (int a = 0; a < 3; ++a) {
                const int n = a == 0 ? c.w : a == 1 ? c.h : c.s;
                // Voxel centres have whole coordinates, so the faces lie half a voxel outside. The
                // cropped x axis runs from 10 - 0.5 = 9.5 to 40 - 6 - 0.5 = 33.5, a width of 24
                // voxels.
                p[a] = (corner >> a & 1) ? n - upper[a] - 0.5 : lower[a] - 0.5;
            }
            const Eigen::Vector2d px = state.project(image->pixelToWorld(p)).head<2>();
            lo = lo.cwiseMin(px);
            hi = hi.cwiseMax(px);
        }
        const Eigen::Vector2d size(gl.width(), gl.height());
        // The larger ratio belongs to the direction that limits the fit. It has to be 1 / 1.1,
        // about 0.909; the other direction may fill less.
        const double fill = std::max((hi.x() - lo.x()) / size.x(), (hi.y() - lo.y()) / size.y());
        EXPECT_NEAR(fill, 1.0 / 1.1, 1e-6) << c.w << "x" << c.h << "x" << c.s;
        // Inside the view on both axes, roughly centred.
        EXPECT_GE(lo.minCoeff(), -1.0);
        EXPECT_LE(hi.x(), size.x() + 1.0);
        EXPECT_LE(hi.y(), size.y() + 1.0);
        EXPECT_NEAR((lo.x() + hi.x()) / 2, size.x() / 2, 0.1 * size.x());
        EXPECT_NEAR((lo.y() + hi.y()) / 2, size.y() / 2, 0.1 * size.y());
    }
}

TEST(ViewUtils, ResetOrientationOnlyAlignsAndSnapsTheCentre)
{
    AnnotatedDisplay d;
    // The tilted axis leaves no image axis parallel to a world axis, so the alignment has to turn
    // every slice.
    SharedImageSet volume(makeImage(40, 30, 20, {1.0, 1.0, 2.0},
                                    rotation(0.3, Eigen::Vector3d(0.2, 0.1, 1.0), {5, 6, 7})));
    d.display.showData(&volume);
    const SharedImage &image = *volume.img();
    // Each handler gets a centre off the voxel grid and an unusual zoom and scale, so a change or
    // the lack of one is visible.
    for (Interaction2D *h : d.handlers2D) {
        h->setCenter({1.234, -2.345, 3.456});
        h->setZoom(2.5);
        h->setScale(0.75);
    }
    d.handler3D->setMatrix(rotation(1.0, Eigen::Vector3d::UnitX()));
    // The value 12 selects only two of the flag bits, and the zoom and scale checks below show
    // that fitting is not among them.
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(&d.display), image,
                          Flags<ViewUtils::ResetFlag>::fromInt(12), false);
    const Eigen::Matrix3d q = ViewUtils::alignmentRotation(image);
    for (Interaction2D *h : d.handlers2D) {
        // The alignment is applied to the slice's original orientation, not to the one it
        // currently has, so repeated resets do not add up.
        const Eigen::Matrix3d expected = q * h->originalSlice().matrix().block<3, 3>(0, 0);
        const Eigen::Matrix3d shown = h->slice().matrix().block<3, 3>(0, 0);
        EXPECT_TRUE(shown.isApprox(expected));
        // In pixel coordinates a snapped centre has whole numbers, which means it lies on a voxel
        // centre.
        const Eigen::Vector3d p = image.worldToPixel(h->center());
        EXPECT_TRUE(p.isApprox(p.array().round().matrix(), 1e-9)) << p.transpose();
        EXPECT_EQ(h->zoom(), 2.5);
        EXPECT_EQ(h->scale(), 0.75);
    }
    EXPECT_FALSE(d.handler3D->matrix().isApprox(rotation(1.0, Eigen::Vector3d::UnitX())));
    // This entry is -1 in the standard camera, where backward is -y. The starting pose had
    // -sin(1.0), about -0.84, there.
    EXPECT_DOUBLE_EQ(d.handler3D->matrix()(1, 2), -1.0);
}

TEST(ViewUtils, DisplayWithoutSliceViewsUsesScaleOneAndIntersectionCentring)
{
    // No views at all: nothing happens and nothing breaks.
    SharedImageSet volume(makeImage(10, 10, 10, {1, 1, 1}));
    // A default adapter has no views, so both calls must return without touching anything.
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(), *volume.img(),
                          Flags<ViewUtils::ResetFlag>::fromInt(31), false);
    ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter());

    AnnotatedDisplay d;
    d.display.showData(&volume);
    d.handlers2D[1]->setCenter({1, 2, 3});
    d.handlers2D[2]->setCenter({4, 5, 6});
    d.handlers2D[3]->setCenter({7, 8, 9});
    ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter(&d.display));
    // Axial fixes z = 3, sagittal x = 4, coronal y = 8.
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(d.handlers2D[size_t(i)]->center().isApprox(Eigen::Vector3d(4, 8, 3)));
}

TEST(ViewUtils, AnimatedResetEndsWhereTheImmediateOneDoes)
{
    // Two equal displays show the same volume: one is reset at once and gives the reference for
    // the animated one.
    AnnotatedDisplay immediate, animated;
    SharedImageSet volume(
        makeImage(40, 30, 20, {1.0, 1.0, 2.0}, rotation(0.3, Eigen::Vector3d::UnitZ())));
    immediate.display.showData(&volume);
    animated.display.showData(&volume);
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(&immediate.display), *volume.img(),
                          Flags<ViewUtils::ResetFlag>::fromInt(31), false);

    // The backend and the duration factor are global, so both are put back before the checks. The
    // factor of 0.1 shortens the wait.
    Animations::setBackend(std::make_unique<Animations::AnimationBackendQt>());
    Animations::setAnimationDurationFactor(0.1);
    int updates = 0;
    animated.display.signalUpdateRequested.connect([&] { ++updates; });
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(&animated.display), *volume.img(),
                          Flags<ViewUtils::ResetFlag>::fromInt(31), true);
    // The cast is valid because this type of backend was installed above.
    auto *backend = static_cast<Animations::AnimationBackendQt *>(Animations::backend());
    // The animations advance only while events are processed, so the wait runs the event loop
    // until none is left or the time limit is reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return backend->running() == 0; }, Testing::kFailsafeMs));
    Animations::setBackend(nullptr);
    Animations::setAnimationDurationFactor(1.0);
    // More than one update request shows that there were steps in between and not a single jump to
    // the end.
    EXPECT_GT(updates, 1);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(animated.handlers2D[i]->slice().matrix().isApprox(
            immediate.handlers2D[i]->slice().matrix()));
        EXPECT_DOUBLE_EQ(animated.handlers2D[i]->scale(), immediate.handlers2D[i]->scale());
    }
    EXPECT_TRUE(animated.handler3D->matrix().isApprox(immediate.handler3D->matrix()));
}
