#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QImage>

#include <Eigen/Core>

#include <optional>

namespace Quarvex {

class SharedImageSet;

namespace GUI {

/// CPU ray casting of volumes: the raster fallback of the 3D view and the hit test of
/// GlVolumeView::firstHitpointLocation. Rays run along the camera's viewing direction through
/// pixel centres with steps of half the smallest voxel spacing, sampling trilinearly.
class CpuVolumeRenderer
{
public:
    /// The volume item of a set's focus frame: value range from DisplayOptions3d (window/level
    /// or transfer function), else from the frame's value range.
    static std::shared_ptr<GL::VolumeItem> itemFor(const SharedImageSet &set, int renderMode);

    /// Opacity 0..1 and colour of a stored value.
    static Eigen::Vector4d classify(const GL::VolumeItem &item, double stored);

    /// Renders the item into premultiplied ARGB32 of the view's size; at most `maxSize` pixels
    /// along the longer side are cast (the result is that small; the painter scales it).
    static QImage render(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize);

    /// First sample along the ray through the centre of pixel `px` with opacity above 0.05.
    static std::optional<Eigen::Vector3d>
    firstHit(const GL::VolumeItem &item, const GL::ViewState &state, const Eigen::Vector2i &px);
};

}  // namespace GUI
}  // namespace Quarvex
