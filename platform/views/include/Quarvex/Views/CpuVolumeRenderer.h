#pragma once

#include <Quarvex/Views/DrawLog.h>

#include <QImage>
#include <QRect>

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

namespace GUI {

/// How CpuVolumeRenderer::render runs: on the views' shared pool of threads (the default), or
/// on threads of its own (a caster on a worker thread, which must never hold the pool that the
/// GUI thread reslices with); once `cancel` is set the cast stops and gives a null image.
struct VolumeCastControl
{
    int ownThreads = 0;  ///< 0: the shared pool
    const std::atomic<bool> *cancel = nullptr;
    /// Classify as the OpenGL ray caster does, through tables of 256 8-bit entries over the
    /// frame's value range (colour and opacity, and the opacity of one step), interpolated
    /// between entries: the pictures then look like the shader's, down to the faint layers
    /// whose opacity per step rounds to nothing.
    bool shaderTables = false;
    /// Threads started for the cast (ownThreads) run at a lower priority than the process's
    /// others: a picture cast behind the window never takes the cores its event loop needs.
    bool lowPriority = false;
    /// Casts part of a picture only: `into` holds a picture of the size render() would give,
    /// whose pixels outside `region` (cast pixels) stay as they are, and inside it those that
    /// `only` marks (one byte per cast pixel, row by row; all when null) are cast anew. render()
    /// then returns `into` (or a null image when cancelled).
    QImage *into = nullptr;
    QRect region = QRect();
    const std::vector<uint8_t> *only = nullptr;
    /// When set (one byte per cast pixel), each pixel cast records whether its ray met a shown
    /// label surface (1) or not (0); pixels not cast keep their byte.
    std::vector<uint8_t> *labelMet = nullptr;
};

/// CPU ray casting of volumes: the raster fallback of the 3D view and the hit test of
/// GlVolumeView::firstHitpointLocation. Rays run along the camera's viewing direction through
/// pixel centres with steps of half the smallest voxel spacing, sampling trilinearly. Render
/// modes: 0 DVR, 1 MIP, 2 MinIP, 3 average, 4 isosurface (the first crossing of the iso value,
/// shaded), 5 shaded DVR (each sample lit by its gradient). The image's samples (or its
/// projection) are weighted by the item's alpha; an item's labels show as the surface of the
/// first shown label each ray meets (nearest voxel, lit by the labels' own outline), over what
/// lies behind it with the labels' opacity.
class CpuVolumeRenderer
{
public:
    /// The volume item of a set's focus frame: value range from DisplayOptions3d (window/level
    /// or transfer function), else from the frame's value range.
    static std::shared_ptr<GL::VolumeItem> itemFor(const SharedImageSet &set, int renderMode);
    /// The labels of a label map's focus frame as the 3D view shows them: the colours of the
    /// values its LabelDataComponent shows in 3D (defaults for values it does not name), with
    /// its DisplayOptions3d alpha as the surfaces' opacity. Null when nothing would show.
    static std::shared_ptr<GL::VolumeLabels> labelsFor(const SharedImageSet &labelMap);

    /// Opacity 0..1 and colour of a stored value.
    static Eigen::Vector4d classify(const GL::VolumeItem &item, double stored);

    /// The stored value whose surface the isosurface mode shows: the middle of the window.
    static double isoValue(const GL::VolumeItem &item);
    /// The isosurface's colour: white, or the transfer function's colour at the iso value.
    static Eigen::Vector3d surfaceColor(const GL::VolumeItem &item);
    /// Turns a gradient in voxel units into world units (the inverse transpose of the frame's
    /// voxel-to-world map), so that normals stay normal on anisotropic, rotated frames.
    static Eigen::Matrix3d gradientToWorld(const SharedImage &image);
    /// Light from a lamp at the eye: ambient plus diffuse by the angle between the surface
    /// normal (any length, either side) and the viewing direction (unit); 1 where the normal
    /// vanishes.
    static double shade(const Eigen::Vector3d &normal, const Eigen::Vector3d &view);
    static constexpr double kAmbient = 0.25;

    /// Renders the item into premultiplied ARGB32 of the view's size; at most `maxSize` pixels
    /// along the longer side are cast (the result is that small; the painter scales it).
    static QImage render(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize);
    static QImage render(const GL::VolumeItem &item, const GL::ViewState &state, int maxSize,
                         const VolumeCastControl &control);
    /// The size in cast pixels of a picture render() gives for `state` and `maxSize`.
    static QSize castSize(const GL::ViewState &state, int maxSize);
    /// The cast pixels of a picture of castSize() whose rays come near the voxels `lower` ..
    /// `upper` of `frame` (inclusive indices): those whose samples, or the neighbours a label
    /// surface is lit by, may read one of them. Every other pixel's ray reads none of them. An
    /// empty rect when no ray comes near; the whole picture when the box cannot be projected.
    static QRect castRegion(const GL::ViewState &state, int maxSize, const SharedImage &frame,
                            const Eigen::Vector3i &lower, const Eigen::Vector3i &upper);
    /// How many images render() has cast in this process (diagnostics: repaints that reuse a
    /// finished image leave it unchanged).
    static uint64_t renderCount();

    /// First sample along the ray through the centre of pixel `px` with opacity above 0.05.
    static std::optional<Eigen::Vector3d>
    firstHit(const GL::VolumeItem &item, const GL::ViewState &state, const Eigen::Vector2i &px);
};

}  // namespace GUI
}  // namespace Quarvex
