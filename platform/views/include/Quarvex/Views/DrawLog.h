#pragma once

#include <Quarvex/Views/Slice.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImage;
class TransferFunction;

namespace GL {

/// What one recorded drawing call draws.
enum class PrimitiveKind : int {
    Points,
    Lines,
    LineStrip,
    LineLoop,
    Triangles,
    Text,
    Image,
    Volume,
    LabelMap
};

/// Vertices of a primitive are world points (projected through the pass's view state) or view
/// pixels (x, y from the view's top-left; z ignored).
enum class Space : int { World, Screen };

/// A label map drawn into a volume's rays: each ray shows the first visible label it meets
/// as a lit surface of that label's colour, over what lies behind it.
struct VolumeLabels
{
    std::shared_ptr<const SharedImage> image;  ///< label values in channel 0
    /// Opaque RGB (0xffRRGGBB) of each value; 0 where the value is not shown (index = value;
    /// values beyond the table are not shown).
    std::vector<uint32_t> colors;
    double opacity = 1.0;  ///< of the label surfaces

    /// The colour of a value, 0 when it is not shown.
    uint32_t colorOf(double value) const
    {
        if (!(value >= 0.0) || value >= double(colors.size()))
            return 0u;
        return colors[size_t(value)];
    }
};

/// A volume to ray-cast into the view: the image, the value mapping and the render mode.
struct VolumeItem
{
    std::shared_ptr<const SharedImage> image;
    int renderMode = 0;  ///< 0 DVR, 1 MIP, 2 MinIP, 3 average, 4 isosurface, 5 shaded DVR
    double lo = 0.0;     ///< stored value shown black / transparent
    double hi = 1.0;     ///< stored value shown white / opaque
    std::shared_ptr<const TransferFunction> transferFunction;  ///< optional, in original values
    double shift = 0.0, scale = 1.0;                           ///< stored → original mapping
    bool lowQuality = false;
    /// The image's own opacity (its samples' opacities, or its projection, scaled by it).
    double alpha = 1.0;
    std::shared_ptr<const VolumeLabels> labels;  ///< optional
};

/// A label map resliced onto a view: the label value of every pixel (nearest voxel, 0 where
/// there is none) and the premultiplied ARGB colour of each value (index = value; values
/// beyond the table are not drawn), drawn over what lies beneath with `opacity`.
struct LabelLayer
{
    int width = 0;
    int height = 0;
    std::vector<uint16_t> values;
    std::vector<uint32_t> colors;
    double opacity = 1.0;
    /// When set, every non-zero value lies within this rectangle of the layer (empty: there is
    /// none, nothing to draw); unset, the whole layer is looked at.
    std::optional<QRect> bounds;

    /// The colour drawn at pixel (x, y), 0 for none (opacity applied).
    uint32_t colorAt(int x, int y) const;
    /// The layer as a premultiplied ARGB32 image.
    QImage toImage() const;
};

/// One recorded drawing call.
struct DrawItem
{
    PrimitiveKind kind = PrimitiveKind::Points;
    Space space = Space::World;
    std::vector<Eigen::Vector3d> vertices;
    std::vector<QColor> colors;  ///< one per vertex, or one for all
    float size = 1.0f;           ///< point size or line width in pixels
    std::string text;
    int alignH = 0;  ///< -1 left, 0 centre, 1 right of the anchor vertex
    int alignV = 0;  ///< -1 above, 0 centred, 1 below the anchor vertex
    int fontSize = 10;
    QImage image;  ///< Image: drawn into the screen rectangle vertices[0] .. vertices[1]
    std::shared_ptr<VolumeItem> volume;
    std::shared_ptr<const LabelLayer> labels;  ///< LabelMap: drawn into vertices[0] .. vertices[1]
    std::string tag;  ///< who drew it: "slice", "border", "overlay", an object's type name

    QColor color(size_t i = 0) const
    {
        return colors.empty() ? QColor(Qt::white) : colors[std::min(i, colors.size() - 1)];
    }

    /// Back to a new item's state, keeping the room its vectors and texts have.
    void clear();
};

/// Everything drawn into one view during one repaint.
struct DrawPass
{
    std::string viewName;
    int viewKind = 0;  ///< 0 2D view, 1 slice view of a volume, 2 3D view
    QRect viewport;    ///< in display pixels
    QColor background;
    ViewState state;
    std::vector<DrawItem> items;
    /// Set when the consumer draws label maps itself (LabelMap items); otherwise slice views
    /// blend them into their slice image.
    bool labelLayers = false;
    /// While a view records into a reused pass (see DrawLog::reuse), the items from this place
    /// on are the frame before's, which the recording back-end fills again in place of new ones
    /// and drops when it is done; past the end otherwise.
    std::size_t spareFrom = std::size_t(-1);
};

/// The recording back-end's output: one pass per drawn view, in drawing order. The raster
/// painter and the OpenGL replay both draw from it.
class DrawLog
{
public:
    void clear() { m_passes.clear(); }
    /// Whether passes begun from now on ask for label maps as LabelMap items (see DrawPass).
    void setLabelLayers(bool on) { m_labelLayers = on; }
    bool labelLayers() const { return m_labelLayers; }
    const std::vector<DrawPass> &passes() const { return m_passes; }
    std::vector<DrawPass> &passes() { return m_passes; }
    /// Begins a pass; a pass without items is handed those of the pass at its place in the
    /// log given to reuse(), if any, as spare ones.
    DrawPass &beginPass(DrawPass pass);

    /// Lets go of what the items show (images, volumes, label layers) and keeps the items
    /// themselves for reuse() by the next frame's log.
    void release();
    /// Hands the items of `last`, the log of the frame before (released), to the passes begun
    /// from now on, by their place: a view recorded again fills them in place of new ones.
    /// Their vectors and texts keep their room, so a view repainted with thousands of labels
    /// does not allocate and free every one of them on every frame.
    void reuse(DrawLog &&last);

private:
    std::vector<DrawPass> m_passes;
    std::vector<std::vector<DrawItem>> m_spare;  ///< by the place of the pass
    bool m_labelLayers = false;
};

/// Where drawing calls go during a draw pass. Objects draw through Backend::current(); outside a
/// pass there is none and drawing does nothing.
class Backend
{
public:
    virtual ~Backend();
    virtual void draw(DrawItem item) = 0;
    /// About `items` more drawing calls follow (a renderer about to label thousands of
    /// annotations); a back-end that keeps them makes room at once.
    virtual void expect(std::size_t items) { static_cast<void>(items); }
    /// True when label maps are to be recorded as LabelMap items.
    virtual bool wantsLabelLayers() const { return false; }
    /// Records the item that `fill` makes of a new one (`context` is its own). A back-end that
    /// keeps its items may hand `fill` one reused from the frame before, cleared; by default it
    /// is a new item given to draw().
    virtual void record(void (*fill)(DrawItem &item, const void *context), const void *context);

    static Backend *current();

    /// expect() of the current back-end, if any.
    static void expectItems(std::size_t items);

    // Convenience calls for objects.
    static void drawLines(std::vector<Eigen::Vector3d> points, const QColor &color, float width,
                          PrimitiveKind kind = PrimitiveKind::Lines, Space space = Space::World,
                          const std::string &tag = {});
    static void drawPoints(std::vector<Eigen::Vector3d> points, const QColor &color, float size,
                           Space space = Space::World, const std::string &tag = {});
    static void drawText(const std::string &text, const Eigen::Vector3d &anchor,
                         const QColor &color, int alignH, int alignV, Space space,
                         const std::string &tag = {}, int fontSize = 10);

private:
    friend class BackendScope;
    static Backend *&currentSlot();
};

/// Makes a back-end current on this thread for its lifetime.
class BackendScope
{
public:
    explicit BackendScope(Backend &backend);
    ~BackendScope();
    BackendScope(const BackendScope &) = delete;
    BackendScope &operator=(const BackendScope &) = delete;

private:
    Backend *m_previous;
};

/// Records into the current pass of a DrawLog; performs no OpenGL calls.
class RecordingBackend final : public Backend
{
public:
    explicit RecordingBackend(DrawPass &pass)
        : m_pass(pass)
    {
    }
    /// Drops the spare items the pass did not need.
    ~RecordingBackend() override;
    void draw(DrawItem item) override { next() = std::move(item); }
    void expect(std::size_t items) override;
    bool wantsLabelLayers() const override { return m_pass.labelLayers; }
    void record(void (*fill)(DrawItem &, const void *), const void *context) override
    {
        fill(next(), context);
    }

    RecordingBackend(const RecordingBackend &) = delete;
    RecordingBackend &operator=(const RecordingBackend &) = delete;

private:
    /// The pass's next item: a spare one cleared, else a new one at its end.
    DrawItem &next();

    DrawPass &m_pass;
};

}  // namespace GL
}  // namespace Quarvex
