#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

namespace GL {
class ViewState;
}

namespace GUI {

/// The pixel grid of a resliced plane: world point of the centre of pixel (0, 0) and the world
/// steps of one pixel to the right and one down.
struct SliceGeometry
{
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d du = Eigen::Vector3d::UnitX();
    Eigen::Vector3d dv = Eigen::Vector3d::UnitY();
    int width = 0;
    int height = 0;

    /// The grid of a view: one sample at the centre of every viewport pixel.
    static SliceGeometry fromViewState(const GL::ViewState &state);
    Eigen::Vector3d pixelCenter(int i, int j) const { return origin + i * du + j * dv; }
};

/// How an intensity image becomes colour: stored values lo .. hi map to black .. white.
struct IntensityMapping
{
    double lo = 0.0;
    double hi = 255.0;
    double alpha = 1.0;
    int interpolation = 0;  ///< 0 nearest, 1 linear, 2 cubic (Catmull-Rom)
    int blending = 0;       ///< 0 over what lies beneath, 1 added to it (saturating)
    /// Pixels whose voxel lies outside the frame's mask: 0 drawn as usual, 1 not drawn,
    /// 2 tinted with half the masking colour, 3 filled with the masking colour.
    int maskingMode = 0;
    uint32_t maskingColor = 0xff000000u;  ///< premultiplied ARGB
    /// When set, every row of `out` is first cleared to this premultiplied ARGB colour by the
    /// thread that draws it, instead of the image being blended over what `out` held: a frame
    /// then needs no separate fill, and its rows are written while they are in that thread's
    /// cache.
    std::optional<uint32_t> clearTo = std::nullopt;
};

/// Premultiplied ARGB colour per label value (index = value); values beyond the table are
/// transparent.
using LabelColorTable = std::vector<uint32_t>;

/// CPU reslicing of images onto a plane. A pixel shows the data at the world position of its
/// centre: p = worldToPixel(w), nearest rounds p to the closest voxel centre, linear
/// interpolates the eight voxels around p, cubic the 64 around it (Catmull-Rom, which keeps
/// the voxel values at their centres). Samples up to half a voxel beyond the outer voxel
/// centres belong to the image (edge values); further out there is no data. A frame with a
/// deformation shows at w its data from deformation->apply(w); its mask decides, through the
/// mapping's masking mode, how pixels outside it are drawn.
class SliceSampler
{
public:
    /// Stored values of channel `channel` at every pixel centre, NaN where there is no data.
    static void sampleValues(const SharedImage &image, const SliceGeometry &geometry,
                             int interpolation, float *out, int channel = 0);

    /// Intensity image resliced into premultiplied ARGB32 pixels over `out` (which must hold
    /// width × height values): alpha-over blending with the mapping's opacity. Images of three
    /// or more channels are drawn in colour (each channel through the same mapping).
    static void renderIntensity(const SharedImage &image, const SliceGeometry &geometry,
                                const IntensityMapping &mapping, uint32_t *out, int threads = 1);

    /// The label values of a label map (channel 0) at every pixel centre, nearest voxel, 0
    /// where there is no data; values beyond 65535 are clamped. False when no pixel holds a
    /// label; `bounds`, when given, receives the smallest rectangle holding every pixel that
    /// does. 8-bit maps skip the voxel rows their row index marks empty.
    static bool sampleLabels(const SharedImage &labels, const SliceGeometry &geometry,
                             uint16_t *out, int threads = 1, QRect *bounds = nullptr);

    /// Label map (channel 0) nearest-sampled through `colors` and blended over `out`.
    static void renderLabels(const SharedImage &labels, const SliceGeometry &geometry,
                             const LabelColorTable &colors, uint32_t *out, int threads = 1);

    /// An intensity image with a label map over it, as renderIntensity then renderLabels; when
    /// the label map (8-bit) lies on the same voxel grid and the image is sampled nearest, in
    /// one pass that reads both voxels of a pixel together.
    static void renderIntensityWithLabels(const SharedImage &image, const SharedImage &labels,
                                          const SliceGeometry &geometry,
                                          const IntensityMapping &mapping,
                                          const LabelColorTable &colors, uint32_t *out,
                                          int threads = 1);

    /// The mapping of a set's focus frame from its DisplayOptions2d (window/level in original
    /// values; without a window the frame's value range; 8-bit colour images 0..255; opacity
    /// and masking).
    static IntensityMapping mappingFor(const SharedImageSet &set, int interpolation);
    /// The colours of a label map's LabelDataComponent (defaults for unconfigured values) times
    /// its DisplayOptions2d alpha; hidden labels are transparent.
    static LabelColorTable colorsFor(const SharedImageSet &set);

    /// Draws the visible sets over `background` in order: label maps (label modality) through
    /// their colours, everything else through its window and level. The focus frame of each set
    /// is drawn. The result is premultiplied ARGB32.
    /// With `blending` 1, intensity images are added onto what lies beneath them instead
    /// (label maps are always drawn over).
    static QImage render(const std::vector<const SharedImageSet *> &sets,
                         const SliceGeometry &geometry, const QColor &background, int interpolation,
                         int threads = 0, int blending = 0);

    /// Worker threads used when `threads` is 0.
    static int defaultThreads();
};

}  // namespace GUI
}  // namespace Quarvex
