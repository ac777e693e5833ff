/*
 * Works out where the views should look for a given image and moves them there. The helpers
 * measure the image, optionally reduced to its cropping region, in millimetres and world
 * coordinates; the image matrix is taken as world to image, so its inverse leads back to the
 * world. resetViews combines them: it first finds one scale for all slice views, then records a
 * start and a target per view, and finally applies a blend of the two, at once or as an animation.
 * It acts only on views that carry an Interaction2D or Interaction3D handler.
 */
#include "views/annotation/ViewUtils.h"

#include "views/annotation/Interaction.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace Quarvex::ViewUtils {

namespace {

const CroppingMask *croppingMask(const SharedImage &image, bool use)
{
    // Null both when cropping is not wanted and when the image has no mask or one of another kind;
    // callers then use the full image.
    return use ? dynamic_cast<const CroppingMask *>(image.mask().get()) : nullptr;
}

/// Width, height and slices, reduced by the cropping borders when asked.
Eigen::Vector3d sizes(const SharedImage &image, bool useCroppingMask)
{
    const ImageDescriptor &d = image.descriptor();
    Eigen::Vector3d n(d.width, d.height, d.slices);
    if (const CroppingMask *mask = croppingMask(image, useCroppingMask)) {
        // The borders count the voxels cut off at the low and high end of each axis: a width of
        // 100 with borders 10 and 20 leaves 70.
        const auto [lower, upper] = mask->border();
        n -= (lower + upper).cast<double>();
    }
    return n;
}

// Compares magnitudes, so direction does not matter: (0.2, -0.9, 0.3) gives 1. On a tie the lower
// axis wins.
int dominantAxis(const Eigen::Vector3d &v)
{
    int best = 0;
    for (int a = 1; a < 3; ++a)
        if (std::abs(v[a]) > std::abs(v[best]))
            best = a;
    return best;
}

// Takes the first match in the order the view lists its handlers, or null when none is of type T.
template <class T> T *firstHandler(const InteractiveViewAdapter &view)
{
    for (GUI::EventHandler *h : view.interactions())
        if (auto *t = dynamic_cast<T *>(h))
            return t;
    return nullptr;
}

// Both ends of one slice view's move. The handler is a plain pointer, so it must stay alive for as
// long as an animation uses the record.
struct Record2D
{
    Interaction2D *handler;
    Slice start, target;
    double startZoom, targetZoom, startScale, targetScale;
};

struct Record3D
{
    Interaction3D *handler;
    Eigen::Matrix4d start, target;
    double startZoom, targetZoom;
};

/// Millimetres per pixel at which the image (or its cropped region), seen by an orthographic
/// camera with the given pose, fills the view with a tenth to spare; 0 for a view without size.
double fittingZoom3D(const SharedImage &image, bool useCroppingMask, const Eigen::Matrix4d &pose,
                     int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0.0;
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d n(d.width, d.height, d.slices);
    Eigen::Vector3d lower = Eigen::Vector3d::Zero(), upper = n;
    if (const CroppingMask *mask = croppingMask(image, useCroppingMask)) {
        const auto [low, high] = mask->border();
        lower = low.cast<double>();
        upper = n - high.cast<double>();
    }
    const Eigen::Matrix4d toWorld = image.matrix().inverse();
    // The first two columns of the pose are the camera's right and up directions. Its position is
    // not needed: under an orthographic camera a shift moves all corners alike and cancels in hi -
    // lo.
    const Eigen::Vector3d right = pose.block<3, 1>(0, 0).normalized();
    const Eigen::Vector3d up = pose.block<3, 1>(0, 1).normalized();
    // Starts with an inverted box, so the first corner sets both bounds.
    Eigen::Vector2d lo = Eigen::Vector2d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector2d hi = -lo;
    for (int corner = 0; corner < 8; ++corner) {
        Eigen::Vector4d q = Eigen::Vector4d::UnitW();
        // Bit a of the corner number selects the upper or lower bound on axis a: corner 5 (binary
        // 101) is upper x, lower y, upper z. Bounds are voxel edges measured from the image's
        // middle: edge 10 of 100 voxels at 0.5 mm lies at (10 - 50) * 0.5 = -20 mm.
        for (int a = 0; a < 3; ++a)
            q[a] = ((corner >> a & 1 ? upper[a] : lower[a]) - n[a] / 2.0) * d.spacing[a];
        const Eigen::Vector3d w = (toWorld * q).head<3>();
        const Eigen::Vector2d p(right.dot(w), up.dot(w));
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const Eigen::Vector2d e = hi - lo;
    // The tighter direction decides: 200 x 100 mm in 400 x 100 pixels needs 0.5 and 1.0 mm per
    // pixel, so 1.0 is taken and the result is 1.1.
    const double largest = std::max(e.x() / width, e.y() / height);
    return largest > 0.0 ? 1.1 * largest : 0.0;
}

}  // namespace

Eigen::Vector3d center(const SharedImage &image, bool useCroppingMask)
{
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d n(d.width, d.height, d.slices);
    Eigen::Vector3d idx = (n - Eigen::Vector3d::Ones()) / 2.0;
    if (const CroppingMask *mask = croppingMask(image, useCroppingMask)) {
        const auto [lower, upper] = mask->border();
        // The middle of the voxels that remain: 100 voxels with borders 10 and 20 keep 10 to 79,
        // whose middle is 10 + 69 / 2 = 44.5.
        for (int a = 0; a < 3; ++a)
            idx[a] = lower[a] + (n[a] - (lower[a] + upper[a]) - 1) / 2.0;
    }
    Eigen::Vector4d q;
    // Rounds down to a whole voxel and takes that voxel's centre, so a slice through the result
    // does not fall between two layers. With 100 voxels, 49.5 becomes 49, which lies at 49 - 50 +
    // 0.5 = -0.5 voxels from the image's middle.
    for (int a = 0; a < 3; ++a)
        q[a] = (std::floor(idx[a]) - n[a] / 2.0 + 0.5) * d.spacing[a];
    q[3] = 1.0;
    return (image.matrix().inverse() * q).head<3>();
}

Eigen::Vector3d extent3D(const SharedImage &image, bool useCroppingMask)
{
    return sizes(image, useCroppingMask).cwiseProduct(image.descriptor().spacing);
}

Eigen::Vector2d extent2D(const Slice &slice, const SharedImage &image, bool useCroppingMask)
{
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d n = sizes(image, useCroppingMask);
    if (d.slices > 1) {
        const Eigen::Vector3d e = n.cwiseProduct(d.spacing);
        const Eigen::Matrix4d &m = image.matrix();
        // Turns the slice's horizontal and vertical axes into image space. Each then gets the full
        // extent of the image axis it is closest to, so a tilted slice is measured as if it were
        // straight.
        const Eigen::Vector3d h = (m * slice.matrix().col(0)).head<3>();
        const Eigen::Vector3d v = (m * slice.matrix().col(1)).head<3>();
        return {e[dominantAxis(h)], e[dominantAxis(v)]};
    }
    if (d.height > 1) {
        const double w = n.x() * d.spacing.x(), h = n.y() * d.spacing.y();
        // A single image can be turned within the plane, so its size is that of the box around the
        // turned rectangle: 4 x 2 mm turned by 90 degrees gives 2 x 4.
        const Eigen::Matrix2d b = slice.matrix().block<2, 2>(0, 0);
        const Eigen::Vector2d corners[4]
            = {Eigen::Vector2d::Zero(), h * b.col(1), w * b.col(0), w * b.col(0) + h * b.col(1)};
        Eigen::Vector2d lo = corners[0], hi = corners[0];
        for (const auto &c : corners) {
            lo = lo.cwiseMin(c);
            hi = hi.cwiseMax(c);
        }
        return hi - lo;
    }
    // Neither a volume nor a 2D image: resetViews then finds nothing to fit and falls back to a
    // scale of 1.
    return Eigen::Vector2d::Zero();
}

std::pair<double, double> minMaxRadius(const Image &image)
{
    const ImageDescriptor &d = image.descriptor();
    const int dimension = d.slices > 1 ? 3 : (d.height > 1 ? 2 : 1);
    const Eigen::Vector3d extent = d.extent();
    double spacing = std::min(d.spacing.x(), d.spacing.y());
    double smallestExtent = std::min(extent.x(), extent.y());
    // A 2D image leaves z out, so the thickness of its one slice does not limit the radius.
    if (dimension != 2) {
        spacing = std::min(spacing, d.spacing.z());
        smallestExtent = std::min(smallestExtent, extent.z());
    }
    const double factor = dimension == 3 ? 128.0 : 512.0;
    // The smallest radius is half the finest spacing; the largest may not exceed half the smallest
    // extent. A volume of 200 x 200 x 100 mm with a finest spacing of 0.5 mm gives 0.25 and
    // min(64, 50) = 50.
    return {0.5 * spacing, std::min(spacing * factor, 0.5 * smallestExtent)};
}

bool acceptsData(InteractiveViewAdapter view, const SharedImageSet &data)
{
    const SharedImage *focus = data.img(-1);
    // Without an image this is false, which 3D views refuse but a slice view that cuts no volume
    // accepts.
    const bool volume = focus && focus->descriptor().slices > 1;
    if (!view.view())
        return false;
    const GlView &gl = view.view()->glView();
    if (gl.kind() == GlView::VolumeKind)
        return volume;
    if (const auto *slice = dynamic_cast<const GlSliceView *>(&gl))
        return volume == slice->slice().cutsVolume();
    return false;
}

void center2DViewsAtIntersection(DisplayWidgetMultiAdapter display)
{
    const auto group = display.viewGroup(0);
    if (!group)
        return;
    // Views without a common intersection point are left where they are.
    if (const auto point = group->intersectionCenter())
        Seg::centerSliceViewsAt(display, *point, nullptr, true, nullptr);
}

Eigen::Matrix3d alignmentRotation(const SharedImage &image)
{
    // Maps image directions to world directions. q collects the corrections that turn the image's
    // axes onto the world's.
    const Eigen::Matrix3d a = image.matrix().block<3, 3>(0, 0).inverse();
    Eigen::Matrix3d q = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d directions[6]
        = {Eigen::Vector3d::UnitX(),  -Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(),
           -Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(),  -Eigen::Vector3d::UnitZ()};
    // Z comes first, then Y. With perpendicular image axes, the second correction turns about Z
    // and so leaves the first one intact.
    for (const Eigen::Vector3d &r : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 1, 0)}) {
        for (const Eigen::Vector3d &d : directions) {
            const Eigen::Vector3d v = q * a * d;
            // The bound is the cosine of 45 degrees, which at most one of the six directions can
            // exceed. If none does, as with a grid diagonal along r, this axis gets no correction.
            if (r.dot(v) > 0.7071067811865475) {
                q = Pose::rotationBetween(v.normalized(), r) * q;
                break;
            }
        }
    }
    // q brings the grid to the world axes; the inverse brings world-aligned slices to the grid.
    // For an image turned by 10 degrees about Z, q turns by -10 and the result by +10.
    return q.inverse();
}

void resetViews(DisplayWidgetMultiAdapter display, const SharedImage &image, Flags<ResetFlag> flags,
                bool animate)
{
    const bool crop = flags.testFlag(ResetFlag::UseCroppingMask);
    const Eigen::Vector3d c = center(image, crop);

    double largest = 0.0;
    for (const InteractiveViewAdapter &view : display.views(0)) {
        const Interaction2D *h = firstHandler<Interaction2D>(view);
        // A view without a size would divide by zero below, so it has no say in the common scale.
        if (!h || h->width() == 0 || h->height() == 0)
            continue;
        const Eigen::Vector2d e = extent2D(h->slice(), image, crop);
        largest = std::max(largest, std::max(e.y() / h->height(), e.x() / h->width()));
    }
    // The largest need among the views is used for all, so they share one scale: needs of 0.5 and
    // 1.0 mm per pixel give 1.1.
    const double fittingScale = largest != 0.0 ? 1.1 * largest : 1.0;
    const Eigen::Matrix3d alignment = alignmentRotation(image);

    auto records2D = std::make_shared<std::vector<Record2D>>();
    auto records3D = std::make_shared<std::vector<Record3D>>();
    for (const InteractiveViewAdapter &view : display.views(0)) {
        if (Interaction2D *h = firstHandler<Interaction2D>(view)) {
            // Targets begin equal to the starts, so whatever the flags leave out stays constant
            // through the blend.
            Record2D r{h, h->slice(), h->slice(), h->zoom(), h->zoom(), h->scale(), h->scale()};
            if (flags.testFlag(ResetFlag::Orientation)) {
                r.target = h->originalSlice();
                if (flags.testFlag(ResetFlag::AlignToVoxelGrid)) {
                    Eigen::Matrix4d m = r.target.matrix();
                    // Multiplying from the left turns the slice's axes in world space. The centre
                    // in the matrix needs no care, as it is set below in either case.
                    m.block<3, 3>(0, 0) = alignment * m.block<3, 3>(0, 0);
                    r.target.setMatrix(m);
                }
            }
            // Must come after the orientation step, which replaces the whole target slice along
            // with its centre.
            if (flags.testFlag(ResetFlag::Center)) {
                r.target.setCenter(c);
            } else {
                // Without a new centre the old one moves to the nearest voxel: pixel (10.4, 20.6,
                // 5.0) becomes (10, 21, 5). It is read from the start because the target may
                // already be the standard slice.
                Eigen::Vector3d p = image.worldToPixel(r.start.center());
                for (int a = 0; a < 3; ++a)
                    p[a] = std::round(p[a]);
                r.target.setCenter(image.pixelToWorld(p));
            }
            if (flags.testFlag(ResetFlag::Zoom)) {
                r.targetZoom = 1.0;
                r.targetScale = fittingScale;
            }
            records2D->push_back(r);
        } else if (Interaction3D *h = firstHandler<Interaction3D>(view)) {
            const Eigen::Vector3d e = extent3D(image, crop);
            const double m = e.maxCoeff();
            Eigen::Matrix4d target;
            // Right is world X and up is world Z. The camera stands off along negative Y by twice
            // the largest extent: for a centre at the origin and 200 mm, at (0, -400, 0).
            target << 1, 0, 0, c.x(), 0, 0, -1, c.y() - 2 * m, 0, 1, 0, c.z(), 0, 0, 0, 1;
            // Takes effect at once, before the first step, even when the move is animated.
            h->setInteractionCenter(c);
            const double zoom = h->view().glVolumeView().zoom();
            double targetZoom = zoom;
            if (flags.testFlag(ResetFlag::Zoom)) {
                const GlVolumeView &gl = h->view().glVolumeView();
                // A fit of 0 means the view has no size yet or the image no extent; the current
                // zoom is then kept.
                if (const double fit = fittingZoom3D(image, crop, target, gl.width(), gl.height());
                    fit > 0.0)
                    targetZoom = fit;
            }
            records3D->push_back({h, h->matrix(), target, zoom, targetZoom});
        }
    }

    GUI::Display *target = display.display();
    // The closure shares ownership of the records, since an animation may call it after this
    // function has returned.
    auto step = [records2D, records3D, display](double t) {
        for (const Record3D &r : *records3D) {
            r.handler->setMatrix(Pose::interpolate(0, r.start, r.target, t, -1.0));
            // A straight blend: from 2.0 to 1.0 at t = 0.25 gives 0.75 * 2.0 + 0.25 * 1.0 = 1.75.
            r.handler->view().glVolumeView().setZoom((1 - t) * r.startZoom + t * r.targetZoom);
        }
        for (const Record2D &r : *records2D) {
            const Eigen::Matrix4d m
                = Pose::interpolate(1, r.start.matrix(), r.target.matrix(), t, -1.0);
            r.handler->setSlice(Slice(m, r.target.width(), r.start.height()));
            r.handler->setZoom((1 - t) * r.startZoom + t * r.targetZoom);
            r.handler->setScale((1 - t) * r.startScale + t * r.targetScale);
        }
        display.update();
    };
    if (!animate) {
        // Goes straight to t = 1, so both ways of resetting run the same code for the final state.
        step(1.0);
        return;
    }
    Animations::runAnimation(std::make_shared<Animations::Animation>(step),
                             Animations::UniqueId(target, ""));
}

}  // namespace Quarvex::ViewUtils
