#pragma once

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/Slice.h>

#include <Eigen/Core>

#include <utility>

namespace Quarvex {

class Image;
class SharedImage;
class SharedImageSet;

/// The one way to reset, centre and size the views of a display for an image. Lengths are in
/// the image's world units (mm), view sizes in pixels. Stateless.
namespace ViewUtils {

enum class ResetFlag : int {
    Center = 1,            ///< centre the 2D views on the image centre
    Zoom = 2,              ///< zoom 1 and the common fitting scale
    Orientation = 4,       ///< back to the home orientation of each 2D view
    AlignToVoxelGrid = 8,  ///< with Orientation: rotated onto the image's voxel axes
    UseCroppingMask = 16   ///< centre and extents of the region the cropping mask keeps
};

/// World position of the image's centre voxel (of the cropped region if asked).
Eigen::Vector3d center(const SharedImage &image, bool useCroppingMask);
/// Size of the image (or its cropped region) along its own axes.
Eigen::Vector3d extent3D(const SharedImage &image, bool useCroppingMask);
/// Size of the image as seen along the slice's horizontal and vertical directions.
Eigen::Vector2d extent2D(const Slice &slice, const SharedImage &image, bool useCroppingMask);
/// Smallest and largest brush radius in mm for the image: half the smallest pixel spacing, and
/// the smaller of that spacing times 512 (times 128 for volumes) and half the smallest extent.
/// Spacings and extents are those of width and height for a single-slice image of more than
/// one row, of all three axes otherwise. The brush tools' range (ToolUtils::brushRadiusRange).
std::pair<double, double> minMaxRadius(const Image &image);
/// Whether the view can show the data (volumes in slice views of volumes and the 3D view, 2D
/// images in the 2D view).
bool acceptsData(InteractiveViewAdapter view, const SharedImageSet &data);
/// Centres the slice views on the point where the first view group's planes meet.
void center2DViewsAtIntersection(DisplayWidgetMultiAdapter display);
/// Resets the views for the image as the flags say, at once or animated.
void resetViews(DisplayWidgetMultiAdapter display, const SharedImage &image, Flags<ResetFlag> flags,
                bool animate);

/// The rotation that turns the world axes onto the image's nearest voxel axes (used by
/// AlignToVoxelGrid).
Eigen::Matrix3d alignmentRotation(const SharedImage &image);

}  // namespace ViewUtils
}  // namespace Quarvex
