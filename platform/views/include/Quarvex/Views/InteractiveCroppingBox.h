#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/Core>

#include <memory>

namespace Quarvex {

class GlBox;
class Image;

/// The region of interest of an image as a box the user can resize in slice views: its outline
/// follows the image's axes, and dragging a side of the outline (within a few pixels of it)
/// moves that side of the box, a corner moves two sides. Regions are six voxel margins cut off
/// the image (lower x, y, z and upper x, y, z; all 0 is the whole image), as the cropping mask
/// holds them. Add it to views with InteractiveViewAdapter::addObject. GUI thread only.
class InteractiveCroppingBox final : public InteractiveObject
{
public:
    InteractiveCroppingBox(const Image &image, const Eigen::Vector3i &lower,
                           const Eigen::Vector3i &upper);
    ~InteractiveCroppingBox() override;

    /// Places the box around the voxels that the margins leave of `image`.
    void update(const Image &image, const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    /// The margins that the box leaves of `image`, to the nearest voxel boundary: lower and
    /// upper. A side dragged beyond the image gives a negative margin.
    std::pair<Eigen::Vector3i, Eigen::Vector3i> cropOffsets(const Image &image) const;

    void setLineWidth(double px);
    GlBox &box() const;
    /// True while the user drags a side.
    bool isDragging() const;

    /// Emitted when the user moved a side (not by update()).
    Signal<> signalCropBoxChanged;

private:
    class Handle;
    Handle *m_handle;  ///< owned by the interactive object
};

}  // namespace Quarvex
