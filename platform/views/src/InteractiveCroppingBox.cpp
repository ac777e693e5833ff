/*
 * Shows an image's crop range as a box whose sides can be dragged in slice views. update() turns
 * crop offsets, the pixels cut from each end of an axis, into a world-space box; the handle moves
 * its sides, and cropOffsets() turns the box back into offsets. Each handled move emits
 * signalCropBoxChanged, while update() itself emits signalChanged, which keeps placing the box
 * apart from dragging it.
 */
#include <Quarvex/Data/Image.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/InteractiveCroppingBox.h>
#include <Quarvex/Views/Slice.h>

#include <Eigen/LU>

#include <cmath>
#include <limits>

namespace Quarvex {

namespace {

constexpr double kGrabPixels = 6.0;

/// Voxel range [low, high] (inclusive) as the box in pixel coordinates: from low − ½ to
/// high + ½ along each axis.
void placeBox(GlBox &box, const Image &image, const Eigen::Vector3d &pixelLow,
              const Eigen::Vector3d &pixelHigh)
{
    const Eigen::Vector3d center = image.pixelToWorld(0.5 * (pixelLow + pixelHigh));
    Eigen::Matrix3d axes;
    Eigen::Vector3d extent;
    for (int a = 0; a < 3; ++a) {
        Eigen::Vector3d step = Eigen::Vector3d::Zero();
        step[a] = 1.0;
        // Subtracting the mapped origin removes the image's position and leaves the world step for
        // one pixel along this axis; its length is the pixel spacing.
        const Eigen::Vector3d world
            = image.pixelToWorld(step) - image.pixelToWorld(Eigen::Vector3d::Zero());
        const double length = world.norm();
        axes.col(a) = length > 0 ? Eigen::Vector3d(world / length) : Eigen::Vector3d::Unit(a);
        extent[a] = length * (pixelHigh[a] - pixelLow[a]);
    }
    box.setOrientation(axes);
    box.setExtent(extent);
    box.setCenter(center);
}

}  // namespace

/// Drags sides of the box in slice views.
class InteractiveCroppingBox::Handle final : public Manipulator
{
public:
    explicit Handle(InteractiveCroppingBox &owner)
        : m_owner(owner)
    {
    }

    bool press(const Eigen::Vector3d &world, int button, int, const GlView &view) override
    {
        const auto *slice = dynamic_cast<const GlSliceView *>(&view);
        if (button != 1 || !slice)
            return false;
        const GlBox &box = m_owner.box();
        // The grab distance is fixed on screen and converted to world units: at 0.5 mm per pixel,
        // 6 pixels are 3 mm.
        const double tolerance = kGrabPixels * slice->viewState().mmPerPixel();
        const Eigen::Vector3d local = box.orientation().transpose() * (world - box.center());
        const Eigen::Vector3d half = 0.5 * box.extent();
        const Eigen::Vector3d viewNormal = slice->slice().slice().normal().normalized();
        m_sides = {0, 0, 0};
        // A dot product above 0.99 means within about 8 degrees of the view direction. Each axis
        // is tested on its own, so a press near a corner can take two sides at once.
        for (int a = 0; a < 3; ++a) {
            // A side shows as a line only when its normal is not the view's direction.
            if (std::abs(box.orientation().col(a).dot(viewNormal)) > 0.99)
                continue;
            bool withinOthers = true;
            // The press must lie alongside the side, not just on its extended line. This includes
            // the axis across the slice, so a slice passing beyond the box by more than the
            // tolerance grabs nothing.
            for (int b = 0; b < 3; ++b)
                if (b != a && std::abs(local[b]) > half[b] + tolerance)
                    withinOthers = false;
            if (!withinOthers)
                continue;
            const double toLow = std::abs(local[a] + half[a]);
            const double toHigh = std::abs(local[a] - half[a]);
            if (std::min(toLow, toHigh) <= tolerance)
                m_sides[a] = toLow <= toHigh ? -1 : 1;
        }
        m_dragging = m_sides != Eigen::Vector3i::Zero();
        return m_dragging;
    }

    bool move(const Eigen::Vector3d &world, int buttons, int, const GlView &) override
    {
        if (!m_dragging)
            return false;
        // The button is no longer held, so the drag ends here even if no release was delivered;
        // the box stays as it is.
        if (!(buttons & 1)) {
            m_dragging = false;
            return false;
        }
        GlBox &box = m_owner.box();
        const Eigen::Matrix3d axes = box.orientation();
        Eigen::Vector3d low = -0.5 * box.extent();
        Eigen::Vector3d high = 0.5 * box.extent();
        const Eigen::Vector3d local = axes.transpose() * (world - box.center());
        for (int a = 0; a < 3; ++a) {
            // A side stops at the opposite one, so the extent can shrink to 0 but does not turn
            // negative.
            if (m_sides[a] < 0)
                low[a] = std::min(local[a], high[a]);
            else if (m_sides[a] > 0)
                high[a] = std::max(local[a], low[a]);
        }
        // Shifting the centre along with the extent keeps the opposite side in place. With sides
        // at −20 and 20, dragging the high one to 30 gives an extent of 50 and moves the centre by
        // 5.
        const Eigen::Vector3d center = box.center() + axes * (0.5 * (low + high));
        box.setExtent(high - low);
        box.setCenter(center);
        m_owner.signalCropBoxChanged.emitSignal();
        return true;
    }

    bool release(const Eigen::Vector3d &, int button, int, const GlView &) override
    {
        if (!m_dragging || button != 1)
            return false;
        m_dragging = false;
        return true;
    }

    bool dragging() const { return m_dragging; }

private:
    InteractiveCroppingBox &m_owner;
    Eigen::Vector3i m_sides = Eigen::Vector3i::Zero();  ///< per axis: −1 low side, 1 high side
    bool m_dragging = false;
};

InteractiveCroppingBox::InteractiveCroppingBox(const Image &image, const Eigen::Vector3i &lower,
                                               const Eigen::Vector3i &upper)
    : InteractiveObject(new GlBox, nullptr, true)
    , m_handle(nullptr)
{
    // The manipulator needs the finished object; the base owns it from here on.
    m_handle = new Handle(*this);
    setManipulator(m_handle);
    box().setColor(QColor(79, 195, 247));
    box().setAlwaysVisible(true);
    update(image, lower, upper);
}

InteractiveCroppingBox::~InteractiveCroppingBox() = default;

GlBox &InteractiveCroppingBox::box() const
{
    return *static_cast<GlBox *>(drawable());
}

bool InteractiveCroppingBox::isDragging() const
{
    return m_handle->dragging();
}

void InteractiveCroppingBox::setLineWidth(double px)
{
    box().setLineWidth(px);
    signalChanged.emitSignal();
}

void InteractiveCroppingBox::update(const Image &image, const Eigen::Vector3i &lower,
                                    const Eigen::Vector3i &upper)
{
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d size(d.width, d.height, d.slices);
    // Offsets become the outer edges of the kept pixels, whose centres lie on whole numbers. With
    // 100 pixels, lower 10 and upper 20, the box runs from 9.5 to 79.5 and covers pixels 10 to 79.
    const Eigen::Vector3d low = lower.cast<double>() - Eigen::Vector3d::Constant(0.5);
    const Eigen::Vector3d high = size - upper.cast<double>() - Eigen::Vector3d::Constant(0.5);
    placeBox(box(), image, low, high);
    signalChanged.emitSignal();
}

std::pair<Eigen::Vector3i, Eigen::Vector3i>
InteractiveCroppingBox::cropOffsets(const Image &image) const
{
    const ImageDescriptor &d = image.descriptor();
    const Eigen::Vector3d size(d.width, d.height, d.slices);
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;
    // All corners are mapped and their range taken, because the box's axes need not line up with
    // the pixel axes of the image passed in.
    for (const Eigen::Vector3d &corner : box().corners()) {
        const Eigen::Vector3d p = image.worldToPixel(corner);
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    Eigen::Vector3i lower, upper;
    for (int a = 0; a < 3; ++a) {
        // Undoes the half-pixel shift of update(): for 100 pixels, 9.5 gives 10 and 79.5 gives 20.
        // A side dragged to 9.7 also rounds to 10, and one outside the image gives a negative
        // offset.
        lower[a] = int(std::lround(low[a] + 0.5));
        upper[a] = int(std::lround(size[a] - 0.5 - high[a]));
    }
    return {lower, upper};
}

}  // namespace Quarvex
