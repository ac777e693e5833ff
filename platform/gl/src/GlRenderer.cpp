#include "QuadDrawing.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TransferFunction.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/GlLabelRenderer.h>
#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/VolumeCaster.h>

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace Quarvex::GL {

namespace {

const char *kImageFragment = R"(#version 330
in vec2 uv;
uniform sampler2D image;
uniform bool swapRedBlue;
out vec4 color;
void main() {
    // The planes are premultiplied BGRA bytes uploaded as RGBA: swap red and blue back.
    vec4 c = texture(image, uv);
    color = swapRedBlue ? c.bgra : c;
}
)";

// Rays through each view pixel, in continuous voxel indices: p = screenToVoxel · (x, y, depth, 1).
const char *kVolumeFragment = R"(#version 330
uniform sampler3D volume;
uniform sampler2D lut;          // 256 x 2 RGBA entries over the normalised value range; row 1
                                // holds the opacity of one ray step
uniform mat4 screenToVoxel;
uniform vec3 size;              // voxels per axis
uniform vec4 viewport;          // x, y from the top-left of the framebuffer; width, height
uniform float framebufferHeight;
uniform float stepVoxels;
uniform int mode;               // 0 DVR, 1 MIP, 2 MinIP, 3 average, 4 isosurface, 5 shaded DVR
uniform bool greyFromAlpha;
uniform float isoValue;         // normalised
uniform vec3 surfaceColor;
uniform mat3 gradientToWorld;   // voxel-unit gradient -> world
uniform mat3 voxelToWorld;      // voxel-unit direction -> world
uniform float ambient;
uniform float imageAlpha;       // the image's weight: its samples' opacities scale by it
// Labels: the first shown label along the ray shows as a lit surface of its colour.
uniform bool hasLabels;
uniform usampler3D labels;      // label values, nearest voxel
uniform sampler2D labelColors;  // one texel per value: its colour, alpha 0 where not shown
uniform int labelCount;         // values in the table
uniform mat4 screenToLabel;     // like screenToVoxel, into the label map's voxels
uniform vec3 labelSize;         // voxels per axis of the labels' texture
uniform ivec3 labelOffset;      // the label map's voxel at the texture's first texel
uniform mat3 labelGradientToWorld;
uniform float labelOpacity;
out vec4 color;

float sampleAt(vec3 p) { return texture(volume, (p + 0.5) / size).r; }

// The shown colour of the label at label voxel q; alpha 0 where no shown label lies.
vec4 labelAt(vec3 q) {
    ivec3 i = ivec3(floor(q + 0.5)) - labelOffset;
    if (any(lessThan(i, ivec3(0))) || any(greaterThanEqual(i, ivec3(labelSize)))) return vec4(0.0);
    int v = int(texelFetch(labels, i, 0).r);
    if (v >= labelCount) return vec4(0.0);
    return texelFetch(labelColors, ivec2(v, 0), 0);
}
float labelShown(vec3 q) { return labelAt(q).a > 0.0 ? 1.0 : 0.0; }

#ifdef LOW_QUALITY
// While the user drags: forward differences from the value at p, half the fetches.
vec3 gradient(vec3 p, float v) {
    return 2.0 * vec3(sampleAt(p + vec3(1.0, 0.0, 0.0)) - v, sampleAt(p + vec3(0.0, 1.0, 0.0)) - v,
                      sampleAt(p + vec3(0.0, 0.0, 1.0)) - v);
}
#else
// Central differences.
vec3 gradient(vec3 p, float v) {
    return vec3(sampleAt(p + vec3(1.0, 0.0, 0.0)) - sampleAt(p - vec3(1.0, 0.0, 0.0)),
                sampleAt(p + vec3(0.0, 1.0, 0.0)) - sampleAt(p - vec3(0.0, 1.0, 0.0)),
                sampleAt(p + vec3(0.0, 0.0, 1.0)) - sampleAt(p - vec3(0.0, 0.0, 1.0)));
}
#endif

// Light from a lamp at the eye, by the gradient's angle to the viewing direction; v is the
// value at p.
float shade(vec3 p, float v, vec3 view) {
    vec3 n = gradientToWorld * gradient(p, v);
    float len = length(n);
    if (len < 1e-6) return 1.0;
    return ambient + (1.0 - ambient) * abs(dot(n / len, view));
}

// The label surface at q, lit by the outline of the shown labels around it, premultiplied by
// the labels' opacity.
vec4 labelSurface(vec3 q, vec4 c, vec3 view) {
    vec3 g = 0.5 * vec3(labelShown(q + vec3(1.0, 0.0, 0.0)) - labelShown(q - vec3(1.0, 0.0, 0.0)),
                        labelShown(q + vec3(0.0, 1.0, 0.0)) - labelShown(q - vec3(0.0, 1.0, 0.0)),
                        labelShown(q + vec3(0.0, 0.0, 1.0)) - labelShown(q - vec3(0.0, 0.0, 1.0)));
    vec3 n = labelGradientToWorld * g;
    float len = length(n);
    float light = len < 1e-6 ? 1.0 : ambient + (1.0 - ambient) * abs(dot(n / len, view));
    return vec4(c.rgb * light * labelOpacity, labelOpacity);
}

#ifdef LOW_QUALITY
// While the user drags: the nearest entry of the table, and rays stop once nearly opaque.
vec4 classify(float v) { return texelFetch(lut, ivec2(int(v * 255.0 + 0.5), 0), 0); }
vec4 classifyStep(float v) { return texelFetch(lut, ivec2(int(v * 255.0 + 0.5), 1), 0); }
const float opaque = 0.95;
#else
vec4 classify(float v) { return texture(lut, vec2(v * 255.0 / 256.0 + 0.5 / 256.0, 0.25)); }
vec4 classifyStep(float v) { return texture(lut, vec2(v * 255.0 / 256.0 + 0.5 / 256.0, 0.75)); }
const float opaque = 0.99;
#endif

void main() {
    float x = gl_FragCoord.x - viewport.x;
    float y = (framebufferHeight - gl_FragCoord.y) - viewport.y;
    vec3 p0 = (screenToVoxel * vec4(x, y, 0.0, 1.0)).xyz;
    vec3 p1 = (screenToVoxel * vec4(x, y, 1.0, 1.0)).xyz;
    vec3 d = p1 - p0;
    vec3 lo = vec3(-0.5), hi = size - vec3(0.5);
    vec3 inv = 1.0 / d;
    vec3 ta = (lo - p0) * inv, tb = (hi - p0) * inv;
    vec3 tmin = min(ta, tb), tmax = max(ta, tb);
    float t0 = max(max(max(tmin.x, tmin.y), tmin.z), 0.0);
    float t1 = min(min(min(tmax.x, tmax.y), tmax.z), 1.0);
    if (!(t1 > t0)) { color = vec4(0.0); return; }
    float len = length(d);
    int n = int(ceil((t1 - t0) * len / stepVoxels));
    vec3 step = d * (stepVoxels / len);
    vec3 p = p0 + d * t0;
    vec3 view = normalize(voxelToWorld * d);
    // The label map's voxel along the same ray, sample for sample.
    vec3 q0 = (screenToLabel * vec4(x, y, 0.0, 1.0)).xyz;
    vec3 q1 = (screenToLabel * vec4(x, y, 1.0, 1.0)).xyz;
    vec3 q = q0 + (q1 - q0) * t0;
    vec3 qstep = (q1 - q0) * (stepVoxels / len);
    bool labelMet = !hasLabels;
    vec4 label = vec4(0.0);
    if (mode == 4) {
        float previous = 0.0;
        vec4 surface = vec4(0.0);
        for (int i = 0; i < n; ++i, p += step, q += qstep) {
            if (!labelMet) {
                vec4 c = labelAt(q);
                if (c.a > 0.0) { labelMet = true; label = labelSurface(q, c, view); }
            }
            float v = sampleAt(p);
            if (v >= isoValue) {
                vec3 at = p;
                if (i > 0 && v > previous) at -= step * ((v - isoValue) / (v - previous));
                surface = vec4(surfaceColor * shade(at, isoValue, view), 1.0) * imageAlpha;
                break;
            }
            previous = v;
        }
        color = label + (1.0 - label.a) * surface;
        return;
    }
    if (mode == 0 || mode == 5) {
        vec4 acc = vec4(0.0);
        for (int i = 0; i < n && acc.a < opaque; ++i, p += step, q += qstep) {
            if (!labelMet) {
                vec4 c = labelAt(q);
                if (c.a > 0.0) {
                    labelMet = true;
                    vec4 l = labelSurface(q, c, view);
                    acc += (1.0 - acc.a) * l;
                }
            }
            float v = texture(volume, (p + 0.5) / size).r;
            vec4 c = classifyStep(v);
            if (c.a <= 0.0) continue;
            if (mode == 5) c.rgb *= shade(p, v, view);
            float a = c.a * imageAlpha;
            acc.rgb += (1.0 - acc.a) * a * c.rgb;
            acc.a += (1.0 - acc.a) * a;
        }
        color = acc;
        return;
    }
    float best = mode == 2 ? 1.0 : 0.0, sum = 0.0;
    for (int i = 0; i < n; ++i, p += step, q += qstep) {
        if (!labelMet) {
            vec4 c = labelAt(q);
            if (c.a > 0.0) { labelMet = true; label = labelSurface(q, c, view); }
        }
        float v = texture(volume, (p + 0.5) / size).r;
        sum += v;
        best = mode == 2 ? min(best, v) : max(best, v);
    }
    float v = mode == 3 ? sum / float(max(n, 1)) : best;
    vec4 c = classify(v);
    float g = (greyFromAlpha ? c.a : c.r) * imageAlpha;
    color = label + (1.0 - label.a) * vec4(g, g, g, imageAlpha);
}
)";

/// A frame as a normalised 16-bit 3D texture, with the stored values its ends stand for. The
/// range stays known for the frame's state when the texture is let go (software OpenGL).
struct VolumeTexture
{
    const SharedImage *image = nullptr;
    uint64_t version = 0;
    std::unique_ptr<QOpenGLTexture> texture;
    double vmin = 0.0, vmax = 1.0;
};

/// Slices per upload of a volume or label texture: about 8 MiB of texels at a time, so that no
/// full-size copy of a frame is made on the way to the texture.
int slabSlices(const ImageDescriptor &d, size_t bytesPerTexel)
{
    const size_t slice = std::max<size_t>(1, size_t(d.width) * size_t(d.height) * bytesPerTexel);
    return int(std::clamp<size_t>((size_t(8) << 20) / slice, 1, size_t(std::max(1, d.slices))));
}

/// Whether the context draws in software (Mesa's llvmpipe or softpipe, or another software
/// rasteriser): its textures are then the process's own memory.
bool isSoftwareRenderer(const char *renderer)
{
    if (!renderer)
        return false;
    const std::string name(renderer);
    for (const char *word : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR", "swrast"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

/// Everything that shapes a cast volume picture; two frames with equal keys look the same.
struct VolumeFrameKey
{
    const SharedImage *image = nullptr;
    uint64_t version = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
    Eigen::Vector3d spacing = Eigen::Vector3d::Zero();
    std::vector<uint8_t> table;  ///< the value mapping as uploaded
    int renderMode = 0;
    bool low = false;
    double alpha = 1.0, lo = 0.0, hi = 0.0;
    Eigen::Matrix4d view = Eigen::Matrix4d::Zero();
    double mmPerPixel = 0.0;
    QSize logical, target;
    const SharedImage *labels = nullptr;
    uint64_t labelsVersion = 0;
    Eigen::Matrix4d labelsPose = Eigen::Matrix4d::Zero();
    std::vector<uint32_t> labelColors;
    double labelOpacity = 0.0;

    bool operator==(const VolumeFrameKey &o) const
    {
        return image == o.image && version == o.version && pose == o.pose && spacing == o.spacing
               && labelsPose == o.labelsPose && table == o.table && renderMode == o.renderMode
               && low == o.low && alpha == o.alpha && lo == o.lo && hi == o.hi && view == o.view
               && mmPerPixel == o.mmPerPixel && logical == o.logical && target == o.target
               && labels == o.labels && labelsVersion == o.labelsVersion
               && labelColors == o.labelColors && labelOpacity == o.labelOpacity;
    }
};

/// Everything that shapes a volume picture cast on the CPU; two requests with equal keys give
/// the same picture. `frame` tells whether the image is still there (not compared).
struct CastKey
{
    const SharedImage *image = nullptr;
    std::weak_ptr<const SharedImage> frame;
    uint64_t version = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
    Eigen::Vector3d spacing = Eigen::Vector3d::Zero();
    int renderMode = 0;
    bool low = false;
    double alpha = 1.0, lo = 0.0, hi = 0.0, shift = 0.0, scale = 1.0;
    std::shared_ptr<const TransferFunction> transferFunction;
    Eigen::Matrix4d view = Eigen::Matrix4d::Zero();
    double mmPerPixel = 0.0, depthRange = 0.0;
    Eigen::Vector2i size = Eigen::Vector2i::Zero();
    int maxSize = 0;
    const SharedImage *labels = nullptr;
    std::weak_ptr<const SharedImage> labelFrame;  ///< whether the labels are still there
    uint64_t labelsVersion = 0;
    Eigen::Matrix4d labelsPose = Eigen::Matrix4d::Zero();
    std::vector<uint32_t> labelColors;
    double labelOpacity = 0.0;

    CastKey() = default;
    CastKey(const VolumeItem &item, const ViewState &state, int maxSize)
        : image(item.image.get())
        , frame(item.image)
        , version(item.image->memVersion())
        , pose(item.image->matrix())
        , spacing(item.image->descriptor().spacing)
        , renderMode(item.renderMode)
        , low(item.lowQuality)
        , alpha(item.alpha)
        , lo(item.lo)
        , hi(item.hi)
        , shift(item.shift)
        , scale(item.scale)
        , transferFunction(item.transferFunction)
        , view(state.viewMatrix())
        , mmPerPixel(state.mmPerPixel())
        , depthRange(state.depthRange())
        , size(state.viewportSize())
        , maxSize(maxSize)
    {
        if (const VolumeLabels *l = item.labels.get(); l && l->image) {
            labels = l->image.get();
            labelFrame = l->image;
            labelsVersion = l->image->memVersion();
            labelsPose = l->image->matrix();
            labelColors = l->colors;
            labelOpacity = l->opacity;
        }
    }

    bool operator==(const CastKey &o) const
    {
        return sameVolume(o) && labels == o.labels && labelsVersion == o.labelsVersion
               && labelsPose == o.labelsPose && labelColors == o.labelColors
               && labelOpacity == o.labelOpacity;
    }
    /// Everything but the labels is the same: the image, its mapping and the view.
    bool sameVolume(const CastKey &o) const
    {
        const bool sameTf = transferFunction == o.transferFunction
                            || (transferFunction && o.transferFunction
                                && *transferFunction == *o.transferFunction);
        return image == o.image && version == o.version && pose == o.pose && spacing == o.spacing
               && renderMode == o.renderMode && low == o.low && alpha == o.alpha && lo == o.lo
               && hi == o.hi && shift == o.shift && scale == o.scale && sameTf && view == o.view
               && mmPerPixel == o.mmPerPixel && depthRange == o.depthRange && size == o.size
               && maxSize == o.maxSize;
    }
    /// The same labels shown the same way, perhaps in another state of their pixels.
    bool sameLabelsShown(const CastKey &o) const
    {
        return labels && labels == o.labels && !labelFrame.expired() && !o.labelFrame.expired()
               && labelsPose == o.labelsPose && labelColors == o.labelColors
               && labelOpacity == o.labelOpacity;
    }
};

/// A label frame as an unsigned integer 3D texture (8 bits for 8-bit maps, else 16): the whole
/// frame, or in software only the box around the voxels of shown labels (`offset` is its first
/// voxel; no texture when no voxel shows).
struct LabelTexture
{
    const SharedImage *image = nullptr;
    uint64_t version = 0;
    std::unique_ptr<QOpenGLTexture> texture;
    bool wide = false;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    std::vector<uint32_t> colors;  ///< the colours the box was found with (software)
};

/// Whether `count` bytes from `p` are all 0.
bool allZero(const uint8_t *p, size_t count)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, sizeof(w));
        any |= w[0] | w[1] | w[2] | w[3];
        if (any)
            return false;
    }
    for (; i < count; ++i)
        any |= p[i];
    return any == 0;
}

/// The box around the voxels of a label frame (channel 0) whose value has a shown colour (alpha
/// above 0 among the first `count` colours); empty when none has.
SharedImage::VoxelBox shownLabelsBox(const SharedImage &frame, const std::vector<uint32_t> &colors,
                                     size_t count)
{
    const MemImage &mem = *frame.mem();
    const ImageDescriptor &d = mem.descriptor();
    std::vector<uint8_t> shown(std::min<size_t>(count, 65536), 0);
    bool any = false;
    for (size_t v = 0; v < shown.size(); ++v) {
        shown[v] = ((colors[v] >> 24) & 0xff) > 0;
        any = any || shown[v];
    }
    SharedImage::VoxelBox box;
    // A frame known to be all zero (a label map just made) holds only the background: it is
    // not read.
    if (!any || (frame.isKnownZero() && !shown[0]))
        return box;
    Eigen::Vector3i lower(d.width, d.height, d.slices), upper(-1, -1, -1);
    const bool u8 = d.pixelType == PixelType::UInt8 && d.channels == 1;
    const auto *bytes = u8 ? static_cast<const TypedImage<uint8_t> &>(mem).pointer() : nullptr;
    // Most rows of a label map hold no label at all: with the background hidden they are
    // passed over a word at a time.
    const bool skipEmptyRows = u8 && !shown[0];
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y) {
            const size_t row = (size_t(z) * size_t(d.height) + size_t(y)) * size_t(d.width);
            if (skipEmptyRows && allZero(bytes + row, size_t(d.width)))
                continue;
            int first = -1, last = -1;
            for (int x = 0; x < d.width; ++x) {
                size_t value = 0;
                if (u8) {
                    value = bytes[row + size_t(x)];
                } else {
                    // As the texture holds it: clamped to 16 bits.
                    const double v = mem.valueAtIndex((row + size_t(x)) * size_t(d.channels));
                    value = size_t(std::clamp(v, 0.0, 65535.0));
                }
                if (value < shown.size() && shown[value]) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            if (first < 0)
                continue;
            lower = lower.cwiseMin(Eigen::Vector3i(first, y, z));
            upper = upper.cwiseMax(Eigen::Vector3i(last, y, z));
        }
    return {lower, upper};
}

/// The label values of a voxel box of a frame (channel 0), as 8 bits when the frame is 8-bit and
/// `wide` is false, else as 16 bits (larger values clamped).
std::vector<uint8_t> labelBytes(const SharedImage &frame, const SharedImage::VoxelBox &box,
                                bool wide)
{
    const MemImage &mem = *frame.mem();
    const ImageDescriptor &d = mem.descriptor();
    const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
    const size_t count = size_t(n.x()) * size_t(n.y()) * size_t(n.z());
    std::vector<uint8_t> out(count * (wide ? 2 : 1));
    const bool u8 = d.pixelType == PixelType::UInt8 && d.channels == 1;
    const auto *bytes = u8 ? static_cast<const TypedImage<uint8_t> &>(mem).pointer() : nullptr;
    size_t k = 0;
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y) {
            const size_t row = (size_t(z) * size_t(d.height) + size_t(y)) * size_t(d.width);
            if (u8 && !wide) {
                std::memcpy(out.data() + k, bytes + row + size_t(box.lower.x()), size_t(n.x()));
                k += size_t(n.x());
                continue;
            }
            for (int x = box.lower.x(); x <= box.upper.x(); ++x, ++k) {
                const double v = mem.valueAtIndex((row + size_t(x)) * size_t(d.channels));
                const auto value = uint16_t(std::clamp(v, 0.0, 65535.0));
                std::memcpy(out.data() + 2 * k, &value, 2);
            }
        }
    return out;
}

}  // namespace

struct GlRenderer::Impl
{
    QOpenGLShaderProgram image;
    QOpenGLShaderProgram volume;
    QOpenGLShaderProgram volumeLow;  // the ray caster while the user drags
    bool volumeFailed = false;       // the ray casters did not build (built on first use)
    bool volumeLowFailed = false;
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo{QOpenGLBuffer::VertexBuffer};
    std::vector<std::unique_ptr<QOpenGLTexture>> planes;
    std::vector<qint64> planeKeys;  // the picture each plane's texture holds (QImage::cacheKey)
    std::unique_ptr<QOpenGLTexture> lut;
    VolumeTexture volumeTexture;
    LabelTexture labelTexture;
    std::unique_ptr<QOpenGLTexture> labelColors;
    std::unique_ptr<QOpenGLTexture> noLabels;  // bound in place of labels when there are none
    std::unique_ptr<QOpenGLTexture> overlay;   // the overlays painted on the CPU
    std::unique_ptr<QOpenGLFramebufferObject> volumeFbo;  // the last cast picture
    VolumeFrameKey volumeKey;                             // what it shows
    uint64_t volumeFramesCast = 0;
    uint64_t volumeFramesDrawn = 0;
    GLuint nearestSampler = 0;  // the volume's sampling at low quality
    GlLabelRenderer labels;
    bool ready = false;
    bool software = false;  // the context draws in software: textures are process memory

    // Volumes cast on the CPU on a worker: the requests not answered yet (oldest first), the
    // last picture taken from the worker and what it shows.
    VolumeCasting casting = VolumeCasting::Automatic;
    std::function<void()> pictureReady;
    bool completeFrames = false;
    bool volumeInFrame = false;  // the frame being drawn has a volume
    std::unique_ptr<GUI::VolumeCaster> caster;
    std::vector<std::pair<uint64_t, CastKey>> asked;
    std::unique_ptr<QOpenGLTexture> castPicture;
    CastKey castKey;
    /// A picture cast on the CPU as it came, with what it shows.
    struct KeptCast
    {
        QImage image;
        std::shared_ptr<const std::vector<uint8_t>> labelMet;
        CastKey key;
    };
    // The picture drawn, the last one cast with labels and the last one without: a picture
    // asked for again is drawn at once (the labels leave the view for each stroke and come
    // back after it), and one that differs from one of them in its labels only is cast where it
    // can differ, over a copy of that one.
    std::optional<KeptCast> shownCast, labeledCast, plainCast;
    std::optional<CastKey> quickFor;  // the picture whose quick version was asked for last

    bool onWorker() const
    {
        return casting == VolumeCasting::Worker
               || (casting == VolumeCasting::Automatic && software);
    }

    /// Makes `picture` (premultiplied ARGB32) the one drawn for the volume of `key`; `labelMet`
    /// tells which of its rays met a label surface.
    void showCast(const QImage &picture, CastKey key,
                  std::shared_ptr<const std::vector<uint8_t>> labelMet)
    {
        if (picture.isNull())
            return;
        ++volumeFramesCast;
        keep(KeptCast{picture, std::move(labelMet), std::move(key)});
    }

    /// Makes a kept picture the one drawn.
    void keep(KeptCast kept)
    {
        pictureTexture(castPicture, kept.image.size());
        upload(*castPicture, kept.image);
        castKey = kept.key;
        shownCast = std::move(kept);
        (castKey.labels ? labeledCast : plainCast) = shownCast;
    }

    /// The kept picture of `key`, if any.
    std::optional<KeptCast> keptFor(const CastKey &key) const
    {
        for (const std::optional<KeptCast> *kept : {&shownCast, &labeledCast, &plainCast})
            if (*kept && !(*kept)->key.frame.expired() && (*kept)->key == key
                && (!key.labels || !(*kept)->key.labelFrame.expired()))
                return *kept;
        return std::nullopt;
    }

    /// A kept picture that the one of `key` differs from in its labels only, and where: the
    /// pixels whose rays come near the voxels written since (a stroke), or those whose rays met
    /// a label surface when the labels left the view. None when the labels changed in a way
    /// that may show anywhere.
    std::optional<GUI::VolumeCaster::Base> partialBase(const CastKey &key, const VolumeItem &item,
                                                       const ViewState &state, int maxSize) const
    {
        for (const std::optional<KeptCast> *kept : {&shownCast, &labeledCast}) {
            if (!*kept || (*kept)->key.frame.expired() || !(*kept)->key.sameVolume(key))
                continue;
            const KeptCast &k = **kept;
            const GUI::VolumeCaster::Picture picture{k.image, 0, k.labelMet};
            if (!key.labels && k.key.labels && k.labelMet)
                return GUI::VolumeCaster::Base{picture, QRect(QPoint(0, 0), k.image.size()), true};
            if (!key.labels || !key.sameLabelsShown(k.key))
                continue;
            const SharedImage &labels = *item.labels->image;
            const auto changed = labels.changedRegionSince(k.key.labelsVersion);
            if (!changed)
                continue;
            const QRect region = changed->empty()
                                     ? QRect()
                                     : GUI::CpuVolumeRenderer::castRegion(
                                         state, maxSize, labels, changed->lower, changed->upper);
            return GUI::VolumeCaster::Base{picture, region, false};
        }
        return std::nullopt;
    }

    /// The volume cast on the CPU: the newest finished picture is taken from the worker, a
    /// picture of what the frame shows is asked for unless shown or asked for already, and the
    /// last picture of the same image is drawn meanwhile. `device` is the pass's viewport in
    /// device pixels.
    void drawCastVolume(QOpenGLExtraFunctions &f, const DrawPass &pass, const VolumeItem &item,
                        const QRect &device)
    {
        if (!item.image || !item.image->mem())
            return;
        volumeInFrame = true;
        const Eigen::Vector2i size = pass.state.viewportSize();
        const int longer = std::max(size.x(), size.y());
        const int maxSize = item.lowQuality ? std::max(1, longer / kLowQualityShrink) : longer;
        CastKey key(item, pass.state, maxSize);
        if (!caster)
            caster = std::make_unique<GUI::VolumeCaster>(pictureReady);
        if (auto finished = caster->take()) {
            const auto answered = std::find_if(asked.begin(), asked.end(), [&](const auto &a) {
                return a.first == finished->request;
            });
            if (answered != asked.end()) {
                showCast(finished->image, std::move(answered->second), finished->labelMet);
                asked.erase(asked.begin(), answered + 1);
            }
        }
        bool shown = castPicture && castKey == key;
        if (!shown)
            if (auto kept = keptFor(key)) {
                keep(std::move(*kept));
                shown = true;
            }
        const bool quickAsked = quickFor && !asked.empty() && *quickFor == key;
        if (completeFrames && !shown) {
            caster->cancel();
            asked.clear();
            auto met = std::make_shared<std::vector<uint8_t>>();
            GUI::VolumeCastControl control{0, nullptr, true};
            control.labelMet = met.get();
            showCast(GUI::CpuVolumeRenderer::render(item, pass.state, maxSize, control), key,
                     std::move(met));
        } else if (!shown && !quickAsked && (asked.empty() || !(asked.back().second == key))) {
            // Requests the worker dropped unanswered are forgotten after a few.
            if (asked.size() >= 8)
                asked.erase(asked.begin());
            const bool first
                = !castPicture || castKey.image != key.image || castKey.frame.expired();
            std::optional<GUI::VolumeCaster::Base> base
                = first ? std::nullopt : partialBase(key, item, pass.state, maxSize);
            // Labels that come into the view or leave it (for the length of a stroke) change
            // the whole picture unless a kept one can be cast over.
            const bool labelsSwitched = !first && !base && !castKey.low
                                        && (castKey.labels == nullptr) != (key.labels == nullptr);
            if ((first || labelsSwitched) && !item.lowQuality) {
                // A new image, or labels switched, shows first as an interaction picture (a
                // quarter of the rays, half the samples), in a fraction of the time; the full one
                // is asked for when it is drawn.
                VolumeItem quick = item;
                quick.lowQuality = true;
                const int quickSize = std::max(1, longer / kLowQualityShrink);
                asked.emplace_back(caster->request(quick, pass.state, quickSize),
                                   CastKey(quick, pass.state, quickSize));
                quickFor = key;
            } else {
                asked.emplace_back(caster->request(item, pass.state, maxSize, std::move(base)),
                                   key);
                quickFor.reset();
            }
        }
        // Until the picture asked for comes, the last one of the same image stands in for it
        // (scaled if the view changed size); another image's is not shown.
        if (!castPicture || castKey.image != key.image || castKey.frame.expired())
            return;
        const bool scaled
            = castPicture->width() != device.width() || castPicture->height() != device.height();
        const auto filter = scaled ? QOpenGLTexture::Linear : QOpenGLTexture::Nearest;
        castPicture->setMinMagFilters(filter, filter);
        drawPicture(f, *castPicture, QRectF(0, 0, pass.viewport.width(), pass.viewport.height()),
                    pass.viewport.size());
        ++volumeFramesDrawn;
    }

    /// A frame without a volume lets go of the request under way (and the shares of its frames).
    void endFrame()
    {
        if (!volumeInFrame && caster && !asked.empty()) {
            caster->cancel();
            asked.clear();
        }
        volumeInFrame = false;
    }

    void drawQuad(QOpenGLExtraFunctions &f, const QRectF &rect, const QSize &viewSize,
                  QOpenGLShaderProgram &program, bool flipV = false)
    {
        GL::drawQuad(f, vao, program, rect, viewSize,
                     flipV ? QRectF(QPointF(0, 1), QPointF(1, 0)) : QRectF(0, 0, 1, 1));
    }

    /// Makes `texture` a 2D RGBA texture of `size`, sampled nearest and clamped, unless it is
    /// one already; true when it was made anew.
    static bool pictureTexture(std::unique_ptr<QOpenGLTexture> &texture, const QSize &size)
    {
        if (texture && texture->width() == size.width() && texture->height() == size.height())
            return false;
        texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
        texture->setSize(size.width(), size.height());
        texture->setFormat(QOpenGLTexture::RGBA8_UNorm);
        texture->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
        texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        return true;
    }

    /// Uploads a 32-bit picture of the texture's size (its bytes as they lie, red and blue
    /// swapped back when drawn).
    static void upload(QOpenGLTexture &texture, const QImage &picture)
    {
        QOpenGLPixelTransferOptions options;
        options.setAlignment(4);
        options.setRowLength(picture.bytesPerLine() / 4);
        texture.setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, picture.constBits(), &options);
    }

    /// Draws an uploaded picture into `rect` of a view of `viewSize`.
    void drawPicture(QOpenGLExtraFunctions &f, QOpenGLTexture &texture, const QRectF &rect,
                     const QSize &viewSize)
    {
        image.bind();
        texture.bind(0);
        image.setUniformValue("image", 0);
        image.setUniformValue("swapRedBlue", true);
        drawQuad(f, rect, viewSize, image);
        texture.release(0);
        image.release();
    }

    /// Draws a premultiplied ARGB32 picture of the framebuffer's `size` over it (`blend`) or in
    /// place of what it holds.
    bool drawPicture(const QImage &picture, const QSize &size, bool blend)
    {
        if (!ready || picture.isNull() || picture.format() != QImage::Format_ARGB32_Premultiplied)
            return false;
        auto *f = QOpenGLContext::currentContext()->extraFunctions();
        pictureTexture(overlay, picture.size());
        upload(*overlay, picture);
        f->glDisable(GL_SCISSOR_TEST);
        f->glViewport(0, 0, size.width(), size.height());
        if (blend) {
            f->glEnable(GL_BLEND);
            f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            f->glDisable(GL_BLEND);
        }
        drawPicture(*f, *overlay, QRectF(0, 0, size.width(), size.height()), size);
        f->glDisable(GL_BLEND);
        return true;
    }

    /// The texture for the `index`-th plane of a frame, of `size`. Each plane of a frame has
    /// its own, kept from frame to frame: an upload never waits for the drawing of another
    /// view's plane, and storage is allocated only when a view changes size.
    QOpenGLTexture &planeTexture(size_t index, const QSize &size)
    {
        if (index >= planes.size()) {
            planes.resize(index + 1);
            planeKeys.resize(index + 1, 0);
        }
        if (pictureTexture(planes[index], size))
            planeKeys[index] = 0;
        return *planes[index];
    }

    /// Visits channel 0 of a frame's elements by element type (the first view of a large volume
    /// would otherwise spend seconds in per-voxel calls); half floats by value. `f(value, begin,
    /// end)` gets the reader and the range of voxels.
    template <class F> static void visitValues(const MemImage &mem, size_t begin, size_t end, F &&f)
    {
        const size_t channels = size_t(mem.descriptor().channels);
        if (mem.descriptor().pixelType == PixelType::Half) {
            f([&mem, channels](size_t i) { return mem.valueAtIndex(i * channels); }, begin, end);
            return;
        }
        visitTyped(const_cast<MemImage &>(mem), [&](const auto &typed) {
            const auto *p = typed.pointer();
            f([p, channels](size_t i) { return double(p[i * channels]); }, begin, end);
        });
    }

    /// The smallest and largest value of channel 0 of a single-channel integer frame; false
    /// for other frames.
    static bool integerRange(const MemImage &mem, size_t count, double &vmin, double &vmax)
    {
        if (mem.descriptor().channels != 1 || mem.descriptor().pixelType == PixelType::Half
            || count == 0)
            return false;
        bool done = false;
        visitTyped(const_cast<MemImage &>(mem), [&](const auto &typed) {
            using T = typename std::decay_t<decltype(typed)>::ValueType;
            if constexpr (std::is_integral_v<T>) {
                const T *p = typed.pointer();
                const auto [lo, hi] = std::minmax_element(p, p + count);
                vmin = double(*lo);
                vmax = double(*hi);
                done = true;
            }
        });
        return done;
    }

    /// The texel of every value from `vmin` to `vmax` of a single-channel integer frame of up
    /// to 16 bits; empty for other frames.
    template <class Texel>
    static std::vector<uint16_t> texelTable(const MemImage &mem, double vmin, double vmax,
                                            const Texel &texel)
    {
        const ImageDescriptor &d = mem.descriptor();
        if (d.channels != 1 || d.pixelType == PixelType::Half || !(vmax >= vmin)
            || vmax - vmin > 65535.0)
            return {};
        bool small = false;
        visitTyped(const_cast<MemImage &>(mem), [&](const auto &typed) {
            using T = typename std::decay_t<decltype(typed)>::ValueType;
            small = std::is_integral_v<T> && sizeof(T) <= 2;
        });
        if (!small)
            return {};
        std::vector<uint16_t> table(size_t(vmax - vmin) + 1);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = texel(vmin + double(i));
        return table;
    }

    /// Texels of the voxels `begin` to `end` of a frame texelTable() gave `table` for.
    static void mapThroughTable(const MemImage &mem, const std::vector<uint16_t> &table,
                                int64_t vmin, size_t begin, size_t end, uint16_t *out)
    {
        visitTyped(const_cast<MemImage &>(mem), [&](const auto &typed) {
            using T = typename std::decay_t<decltype(typed)>::ValueType;
            if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
                const T *p = typed.pointer();
                const uint16_t *t = table.data();
                for (size_t i = begin; i < end; ++i)
                    out[i - begin] = t[size_t(int64_t(p[i]) - vmin)];
            }
        });
    }

    /// The stored values the ends of the frame's texture stand for: its range, kept for the
    /// frame's state.
    bool volumeRange(const SharedImage &frame)
    {
        if (volumeTexture.image == &frame && volumeTexture.version == frame.memVersion())
            return true;
        const MemImage *mem = frame.mem();
        if (!mem)
            return false;
        const ImageDescriptor &d = mem->descriptor();
        const uint64_t version = frame.memVersion();
        const size_t count = size_t(d.width) * size_t(d.height) * size_t(d.slices);
        double vmin = 1e300, vmax = -1e300;
        if (!integerRange(*mem, count, vmin, vmax))
            visitValues(*mem, 0, count, [&](const auto &value, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    const double v = value(i);
                    vmin = std::min(vmin, v);
                    vmax = std::max(vmax, v);
                }
            });
        volumeTexture = {&frame, version, nullptr, vmin, vmax};
        return true;
    }

    /// Channel 0 normalised to the frame's range as a 16-bit texture, uploaded a slab of slices
    /// at a time.
    bool uploadVolume(const SharedImage &frame)
    {
        if (!volumeRange(frame))
            return false;
        if (volumeTexture.texture)
            return true;
        const MemImage &mem = *frame.mem();
        const ImageDescriptor &d = mem.descriptor();
        auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
        texture->setSize(d.width, d.height, d.slices);
        texture->setFormat(QOpenGLTexture::R16_UNorm);
        texture->setMipLevels(1);
        texture->allocateStorage(QOpenGLTexture::Red, QOpenGLTexture::UInt16);
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        const double vmin = volumeTexture.vmin, vmax = volumeTexture.vmax;
        const double span = vmax > vmin ? vmax - vmin : 1.0;
        const size_t slice = size_t(d.width) * size_t(d.height);
        const int slab = slabSlices(d, 2);
        const auto texel = [vmin, span](double value) {
            const double t = (value - vmin) / span * 65535.0;
            return t >= 0.0 ? uint16_t(std::min(65535.0, t + 0.5)) : uint16_t(0);
        };
        // Integer frames of up to 16 bits go through a table of their range: the same texels,
        // without the arithmetic per voxel.
        const std::vector<uint16_t> table = texelTable(mem, vmin, vmax, texel);
        std::vector<uint16_t> data(slice * size_t(slab));
        for (int z = 0; z < d.slices; z += slab) {
            const int depth = std::min(slab, d.slices - z);
            const size_t first = size_t(z) * slice;
            const size_t end = first + size_t(depth) * slice;
            if (!table.empty())
                mapThroughTable(mem, table, int64_t(vmin), first, end, data.data());
            else
                visitValues(mem, first, end, [&](const auto &value, size_t begin, size_t stop) {
                    for (size_t i = begin; i < stop; ++i)
                        data[i - begin] = texel(value(i));
                });
            texture->setData(0, 0, z, d.width, d.height, depth, QOpenGLTexture::Red,
                             QOpenGLTexture::UInt16, data.data(), &options);
        }
        texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        volumeTexture.texture = std::move(texture);
        return true;
    }

    /// Keeps the label texture in step with the frame: written voxels only when the frame says
    /// which changed (a brush stroke), the whole frame otherwise.
    bool uploadLabels(const SharedImage &frame, const std::vector<uint32_t> &colors, size_t count)
    {
        const MemImage *mem = frame.mem();
        if (!mem)
            return false;
        if (software)
            return uploadShownLabels(frame, colors, count);
        const ImageDescriptor &d = mem->descriptor();
        const bool wide = !(d.pixelType == PixelType::UInt8 && d.channels == 1);
        const QOpenGLTexture::PixelType type
            = wide ? QOpenGLTexture::UInt16 : QOpenGLTexture::UInt8;
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        LabelTexture &t = labelTexture;
        const bool same = t.image == &frame && t.texture && t.wide == wide
                          && t.texture->width() == d.width && t.texture->height() == d.height
                          && t.texture->depth() == d.slices;
        if (same && t.version == frame.memVersion())
            return true;
        if (same) {
            if (const auto changed = frame.changedRegionSince(t.version)) {
                if (!changed->empty()) {
                    SharedImage::VoxelBox box = *changed;
                    box.lower = box.lower.cwiseMax(Eigen::Vector3i::Zero());
                    box.upper = box.upper.cwiseMin(
                        Eigen::Vector3i(d.width - 1, d.height - 1, d.slices - 1));
                    if (!box.empty()) {
                        const std::vector<uint8_t> bytes = labelBytes(frame, box, wide);
                        const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
                        t.texture->setData(box.lower.x(), box.lower.y(), box.lower.z(), n.x(),
                                           n.y(), n.z(), QOpenGLTexture::Red_Integer, type,
                                           bytes.data(), &options);
                    }
                }
                t.version = frame.memVersion();
                return true;
            }
        }
        auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
        texture->setSize(d.width, d.height, d.slices);
        texture->setFormat(wide ? QOpenGLTexture::R16U : QOpenGLTexture::R8U);
        texture->setMipLevels(1);
        texture->allocateStorage(QOpenGLTexture::Red_Integer, type);
        const uint64_t version = frame.memVersion();
        // A slab of slices at a time: no full-size copy of the labels on the way.
        const int slab = slabSlices(d, wide ? 2 : 1);
        for (int z = 0; z < d.slices; z += slab) {
            const int depth = std::min(slab, d.slices - z);
            const SharedImage::VoxelBox box{
                Eigen::Vector3i(0, 0, z),
                Eigen::Vector3i(d.width - 1, d.height - 1, z + depth - 1)};
            const std::vector<uint8_t> bytes = labelBytes(frame, box, wide);
            texture->setData(0, 0, z, d.width, d.height, depth, QOpenGLTexture::Red_Integer, type,
                             bytes.data(), &options);
        }
        texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        t = {&frame, version, std::move(texture), wide, Eigen::Vector3i::Zero(), {}};
        return true;
    }

    /// In software: only the box around the voxels of shown labels goes up (nothing when none
    /// shows); outside it every ray meets no label, as it would in the whole frame. False when
    /// nothing is to be drawn.
    bool uploadShownLabels(const SharedImage &frame, const std::vector<uint32_t> &colors,
                           size_t count)
    {
        LabelTexture &t = labelTexture;
        const uint64_t version = frame.memVersion();
        if (t.image == &frame && t.version == version && t.colors == colors)
            return t.texture != nullptr;
        const ImageDescriptor &d = frame.descriptor();
        const bool wide = !(d.pixelType == PixelType::UInt8 && d.channels == 1);
        const SharedImage::VoxelBox box = shownLabelsBox(frame, colors, count);
        t = {&frame, version, nullptr, wide, box.lower, colors};
        if (box.empty())
            return false;
        const QOpenGLTexture::PixelType type
            = wide ? QOpenGLTexture::UInt16 : QOpenGLTexture::UInt8;
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
        auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
        texture->setSize(n.x(), n.y(), n.z());
        texture->setFormat(wide ? QOpenGLTexture::R16U : QOpenGLTexture::R8U);
        texture->setMipLevels(1);
        texture->allocateStorage(QOpenGLTexture::Red_Integer, type);
        ImageDescriptor boxSize = d;
        boxSize.width = n.x();
        boxSize.height = n.y();
        const int slab = slabSlices(boxSize, wide ? 2 : 1);
        for (int z = 0; z < n.z(); z += slab) {
            const int depth = std::min(slab, n.z() - z);
            const SharedImage::VoxelBox part{
                box.lower + Eigen::Vector3i(0, 0, z),
                Eigen::Vector3i(box.upper.x(), box.upper.y(), box.lower.z() + z + depth - 1)};
            const std::vector<uint8_t> bytes = labelBytes(frame, part, wide);
            texture->setData(0, 0, z, n.x(), n.y(), depth, QOpenGLTexture::Red_Integer, type,
                             bytes.data(), &options);
        }
        texture->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        t.texture = std::move(texture);
        return true;
    }

    /// Binds the labels (or an empty stand-in) to units 2 and 3 and sets their uniforms.
    void bindLabels(QOpenGLShaderProgram &program, const DrawPass &pass, const VolumeItem &item,
                    const QSize &target, const QSize &logical)
    {
        const VolumeLabels *labels = item.labels.get();
        const int count = labels ? int(std::min<size_t>(labels->colors.size(), 4096)) : 0;
        const bool use = labels && labels->image
                         && uploadLabels(*labels->image, labels->colors, size_t(count));
        if (use) {
            labelTexture.texture->bind(2);
            if (!labelColors || labelColors->width() != count) {
                labelColors = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
                labelColors->setSize(count, 1);
                labelColors->setFormat(QOpenGLTexture::RGBA8_UNorm);
                labelColors->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
                labelColors->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
            }
            std::vector<uint8_t> table(size_t(count) * 4);
            for (int v = 0; v < count; ++v) {
                const uint32_t c = labels->colors[size_t(v)];
                table[size_t(v) * 4 + 0] = uint8_t((c >> 16) & 0xff);
                table[size_t(v) * 4 + 1] = uint8_t((c >> 8) & 0xff);
                table[size_t(v) * 4 + 2] = uint8_t(c & 0xff);
                table[size_t(v) * 4 + 3] = uint8_t((c >> 24) & 0xff);
            }
            labelColors->setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, table.data());
            labelColors->bind(3);
            const SharedImage &frame = *labels->image;
            const auto voxel = [&](double x, double y, double depth) {
                return frame.worldToPixel(pass.state.unproject(x, y, depth));
            };
            const Eigen::Vector3d o = voxel(0, 0, 0);
            Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
            m.block<3, 1>(0, 0) = (voxel(1, 0, 0) - o) * double(logical.width()) / target.width();
            m.block<3, 1>(0, 1) = (voxel(0, 1, 0) - o) * double(logical.height()) / target.height();
            m.block<3, 1>(0, 2) = voxel(0, 0, 1) - o;
            m.block<3, 1>(0, 3) = o;
            QMatrix4x4 qm;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    qm(r, c) = float(m(r, c));
            program.setUniformValue("screenToLabel", qm);
            const QOpenGLTexture &t = *labelTexture.texture;
            program.setUniformValue(
                "labelSize", QVector3D(float(t.width()), float(t.height()), float(t.depth())));
            const Eigen::Vector3i &offset = labelTexture.offset;
            QOpenGLContext::currentContext()->functions()->glUniform3i(
                program.uniformLocation("labelOffset"), offset.x(), offset.y(), offset.z());
            const Eigen::Matrix3d g = GUI::CpuVolumeRenderer::gradientToWorld(frame);
            QMatrix3x3 qg;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    qg(r, c) = float(g(r, c));
            program.setUniformValue("labelGradientToWorld", qg);
            program.setUniformValue("labelOpacity", float(labels->opacity));
            program.setUniformValue("labelCount", count);
        } else {
            // Samplers of two kinds may not share a unit: the labels' unit holds an empty
            // integer texture even when nothing is drawn from it.
            if (!noLabels) {
                noLabels = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
                noLabels->setSize(1, 1, 1);
                noLabels->setFormat(QOpenGLTexture::R8U);
                noLabels->allocateStorage(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt8);
                const uint8_t zero = 0;
                noLabels->setData(QOpenGLTexture::Red_Integer, QOpenGLTexture::UInt8, &zero);
                noLabels->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
            }
            noLabels->bind(2);
            program.setUniformValue("labelCount", 0);
        }
        program.setUniformValue("hasLabels", use);
        program.setUniformValue("labels", 2);
        program.setUniformValue("labelColors", 3);
    }

    /// The ray caster at low or full quality, built on first use; null when it does not build
    /// (then no volume is drawn by the shader, and it is not tried again).
    QOpenGLShaderProgram *rayCaster(bool low)
    {
        QOpenGLShaderProgram &program = low ? volumeLow : volume;
        bool &failed = low ? volumeLowFailed : volumeFailed;
        if (program.isLinked())
            return &program;
        if (failed)
            return nullptr;
        // The low-quality caster is the same source with LOW_QUALITY defined after its version
        // line.
        std::string source = kVolumeFragment;
        if (low)
            source.insert(source.find('\n') + 1, "#define LOW_QUALITY\n");
        failed = !buildQuadProgram(program, source.c_str());
        return failed ? nullptr : &program;
    }

    /// `device` is the pass's viewport in the framebuffer's device pixels. The rays are cast
    /// into a framebuffer of their own, which is then drawn into the view; while nothing that
    /// shapes the picture changes (pixels, labels, value mapping, camera, size), the next frame
    /// draws that framebuffer again instead of casting every ray anew, so that the slice views
    /// can change (stepping through slices) without paying for the 3D view.
    void drawVolume(QOpenGLExtraFunctions &f, const DrawPass &pass, const VolumeItem &item,
                    const QRect &device)
    {
        if (onWorker()) {
            drawCastVolume(f, pass, item, device);
            return;
        }
        if (!item.image || !volumeRange(*item.image))
            return;
        const bool low = item.lowQuality;
        QOpenGLShaderProgram *program = rayCaster(low);
        if (!program)
            return;
        const SharedImage &frame = *item.image;
        // Lookup table over the texture's normalised range.
        // Row 0: colour and opacity; row 1: the opacity of one ray step (so the shader needs no
        // power per sample).
        const double rayStep = low ? kLowQualityStep : kFullQualityStep;
        std::vector<uint8_t> table(256 * 4 * 2);
        for (int i = 0; i < 256; ++i) {
            const double stored
                = volumeTexture.vmin + (volumeTexture.vmax - volumeTexture.vmin) * i / 255.0;
            const Eigen::Vector4d c = GUI::CpuVolumeRenderer::classify(item, stored);
            for (int k = 0; k < 4; ++k) {
                const double stepValue
                    = k < 3 ? c[k] : 1.0 - std::pow(1.0 - std::min(c[3], 0.999), rayStep * 0.25);
                table[size_t(i * 4 + k)] = uint8_t(std::lround(std::clamp(c[k], 0.0, 1.0) * 255.0));
                table[size_t(1024 + i * 4 + k)]
                    = uint8_t(std::lround(std::clamp(stepValue, 0.0, 1.0) * 255.0));
            }
        }
        // While the user drags, rays are cast for every kLowQualityShrink-th pixel in each
        // direction into a smaller framebuffer, which is then drawn scaled up; otherwise one
        // ray per device pixel of the view.
        const QSize target = low ? QSize(std::max(1, pass.viewport.width() / kLowQualityShrink),
                                         std::max(1, pass.viewport.height() / kLowQualityShrink))
                                 : device.size();
        VolumeFrameKey key;
        key.image = &frame;
        key.version = frame.memVersion();
        key.pose = frame.matrix();
        key.spacing = frame.descriptor().spacing;
        key.table = std::move(table);
        key.renderMode = item.renderMode;
        key.low = low;
        key.alpha = item.alpha;
        key.lo = item.lo;
        key.hi = item.hi;
        key.view = pass.state.viewMatrix();
        key.mmPerPixel = pass.state.mmPerPixel();
        key.logical = pass.viewport.size();
        key.target = target;
        if (const VolumeLabels *labels = item.labels.get(); labels && labels->image) {
            key.labels = labels->image.get();
            key.labelsVersion = labels->image->memVersion();
            key.labelsPose = labels->image->matrix();
            key.labelColors = labels->colors;
            key.labelOpacity = labels->opacity;
        }
        if (!volumeFbo || volumeFbo->size() != target || !(key == volumeKey)) {
            if (!uploadVolume(frame))
                return;
            castRays(f, *program, pass, item, key.table, target);
            volumeKey = std::move(key);
            // In software the textures are copies of the frames in the process's memory: they
            // go once a still picture is cast (the picture is kept and drawn again until what it
            // shows changes; the next cast uploads them anew). While the user drags, they stay.
            if (software && !low) {
                volumeTexture.texture.reset();
                labelTexture.texture.reset();
                labelTexture.image = nullptr;
            }
        }
        // The cast picture into the view: premultiplied, its rows bottom-up.
        image.bind();
        f.glActiveTexture(GL_TEXTURE0);
        f.glBindTexture(GL_TEXTURE_2D, volumeFbo->texture());
        const GLint filter = low ? GL_LINEAR : GL_NEAREST;
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        image.setUniformValue("image", 0);
        image.setUniformValue("swapRedBlue", false);
        drawQuad(f, QRectF(0, 0, pass.viewport.width(), pass.viewport.height()),
                 pass.viewport.size(), image, true);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        image.release();
        ++volumeFramesDrawn;
    }

    /// Casts the rays of a volume into volumeFbo with `program` (the item's ray caster), one per
    /// pixel of `target`.
    void castRays(QOpenGLExtraFunctions &f, QOpenGLShaderProgram &program, const DrawPass &pass,
                  const VolumeItem &item, const std::vector<uint8_t> &table, const QSize &target)
    {
        const SharedImage &frame = *item.image;
        const bool low = item.lowQuality;
        const double rayStep = low ? kLowQualityStep : kFullQualityStep;
        if (!lut) {
            lut = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
            lut->setSize(256, 2);
            lut->setFormat(QOpenGLTexture::RGBA8_UNorm);
            lut->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
            lut->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
            lut->setWrapMode(QOpenGLTexture::ClampToEdge);
        }
        lut->setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, table.data());

        // screen (x, y, depth, 1) → voxel index: affine, so four evaluations give the matrix.
        const auto voxel = [&](double x, double y, double depth) {
            return frame.worldToPixel(pass.state.unproject(x, y, depth));
        };
        const Eigen::Vector3d o = voxel(0, 0, 0);
        Eigen::Matrix4d s = Eigen::Matrix4d::Identity();
        s.block<3, 1>(0, 0) = voxel(1, 0, 0) - o;
        s.block<3, 1>(0, 1) = voxel(0, 1, 0) - o;
        s.block<3, 1>(0, 2) = voxel(0, 0, 1) - o;
        s.block<3, 1>(0, 3) = o;
        // The matrix takes the target's pixels to the view's logical ones.
        s.col(0) *= double(pass.viewport.width()) / target.width();
        s.col(1) *= double(pass.viewport.height()) / target.height();
        QMatrix4x4 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = float(s(r, c));
        GLint previousFbo = 0;
        GLint previousViewport[4] = {0, 0, 0, 0};
        f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);
        f.glGetIntegerv(GL_VIEWPORT, previousViewport);
        if (!volumeFbo || volumeFbo->size() != target)
            volumeFbo = std::make_unique<QOpenGLFramebufferObject>(target);
        volumeFbo->bind();
        f.glDisable(GL_SCISSOR_TEST);
        f.glViewport(0, 0, target.width(), target.height());
        f.glClearColor(0, 0, 0, 0);
        f.glClear(GL_COLOR_BUFFER_BIT);
        const ImageDescriptor &d = frame.descriptor();
        program.bind();
        volumeTexture.texture->bind(0);
        // Low quality samples the nearest voxel: a trilinear fetch costs a software
        // rasteriser several times as much.
        if (low)
            f.glBindSampler(0, nearestSampler);
        lut->bind(1);
        program.setUniformValue("volume", 0);
        program.setUniformValue("lut", 1);
        program.setUniformValue("screenToVoxel", m);
        program.setUniformValue("size",
                                QVector3D(float(d.width), float(d.height), float(d.slices)));
        program.setUniformValue("viewport",
                                QVector4D(0, 0, float(target.width()), float(target.height())));
        program.setUniformValue("framebufferHeight", float(target.height()));
        program.setUniformValue("stepVoxels", float(rayStep));
        program.setUniformValue("mode", std::clamp(item.renderMode, 0, 5));
        const double span = volumeTexture.vmax - volumeTexture.vmin;
        program.setUniformValue(
            "isoValue",
            float(span > 0.0 ? (GUI::CpuVolumeRenderer::isoValue(item) - volumeTexture.vmin) / span
                             : 0.5));
        const Eigen::Vector3d surface = GUI::CpuVolumeRenderer::surfaceColor(item);
        program.setUniformValue("surfaceColor",
                                QVector3D(float(surface[0]), float(surface[1]), float(surface[2])));
        const Eigen::Matrix3d toWorld = GUI::CpuVolumeRenderer::gradientToWorld(frame);
        const Eigen::Matrix3d voxelToWorld = toWorld.transpose().inverse();
        QMatrix3x3 g, v;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                g(r, c) = float(toWorld(r, c));
                v(r, c) = float(voxelToWorld(r, c));
            }
        program.setUniformValue("gradientToWorld", g);
        program.setUniformValue("voxelToWorld", v);
        program.setUniformValue("ambient", float(GUI::CpuVolumeRenderer::kAmbient));
        program.setUniformValue("greyFromAlpha", bool(item.transferFunction));
        program.setUniformValue("imageAlpha", float(std::clamp(item.alpha, 0.0, 1.0)));
        bindLabels(program, pass, item, target, pass.viewport.size());
        drawQuad(f, QRectF(0, 0, target.width(), target.height()), target, program);
        f.glActiveTexture(GL_TEXTURE3);
        f.glBindTexture(GL_TEXTURE_2D, 0);
        f.glActiveTexture(GL_TEXTURE2);
        f.glBindTexture(GL_TEXTURE_3D, 0);
        f.glActiveTexture(GL_TEXTURE0);
        lut->release(1);
        if (low)
            f.glBindSampler(0, 0);
        volumeTexture.texture->release(0);
        program.release();
        f.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFbo));
        f.glViewport(previousViewport[0], previousViewport[1], previousViewport[2],
                     previousViewport[3]);
        f.glEnable(GL_SCISSOR_TEST);
        ++volumeFramesCast;
    }
};

GlRenderer::GlRenderer()
    : m_impl(std::make_unique<Impl>())
{
}

bool GlRenderer::volumePicturePending() const
{
    return !m_impl->asked.empty();
}

uint64_t GlRenderer::volumeFramesCast() const
{
    return m_impl->volumeFramesCast;
}

uint64_t GlRenderer::volumeFramesDrawn() const
{
    return m_impl->volumeFramesDrawn;
}

bool GlRenderer::isSoftware() const
{
    return m_impl->software;
}

void GlRenderer::setVolumeCasting(VolumeCasting casting)
{
    m_impl->casting = casting;
}

bool GlRenderer::castsVolumesOnWorker() const
{
    return m_impl->ready && m_impl->onWorker();
}

void GlRenderer::setVolumePictureReady(std::function<void()> ready)
{
    // The worker calls what it was made with: it is made with the callback set at its first
    // volume.
    m_impl->pictureReady = std::move(ready);
}

void GlRenderer::setCompleteFrames(bool on)
{
    m_impl->completeFrames = on;
}

bool GlRenderer::drawOverlay(const QImage &overlay, const QSize &size)
{
    return m_impl->drawPicture(overlay, size, true);
}

bool GlRenderer::drawFrame(const QImage &frame, const QSize &size)
{
    return m_impl->drawPicture(frame, size, false);
}

GlRenderer::~GlRenderer()
{
    if (m_impl->nearestSampler && QOpenGLContext::currentContext())
        QOpenGLContext::currentContext()->extraFunctions()->glDeleteSamplers(
            1, &m_impl->nearestSampler);
}

bool GlRenderer::initialize()
{
    Impl &d = *m_impl;
    if (d.ready)
        return true;
    // The ray casters are built when a volume is first cast with them (where volumes are cast
    // on the worker, never): a software OpenGL compiles them for a tenth of a second on the
    // GUI thread, before the first frame of any view.
    if (!buildQuadProgram(d.image, kImageFragment))
        return false;
    if (!d.labels.initialize())
        return false;
    createQuadBuffers(d.vao, d.vbo);
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    d.software = isSoftwareRenderer(reinterpret_cast<const char *>(f->glGetString(GL_RENDERER)));
    f->glGenSamplers(1, &d.nearestSampler);
    f->glSamplerParameteri(d.nearestSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glSamplerParameteri(d.nearestSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        f->glSamplerParameteri(d.nearestSampler, wrap, GL_CLAMP_TO_EDGE);
    d.ready = true;
    return true;
}

void GlRenderer::prepareDrawing()
{
    Impl &d = *m_impl;
    if (!d.ready)
        return;
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    std::unique_ptr<QOpenGLTexture> texel;
    Impl::pictureTexture(texel, QSize(1, 1));
    QImage transparent(1, 1, QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    Impl::upload(*texel, transparent);
    f->glViewport(0, 0, 1, 1);
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(0, 0, 1, 1);
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    d.drawPicture(*f, *texel, QRectF(0, 0, 1, 1), QSize(1, 1));
    f->glDisable(GL_BLEND);
    f->glDisable(GL_SCISSOR_TEST);
}

void GlRenderer::prepareFrame(const QSize &size)
{
    if (m_impl->ready && !size.isEmpty())
        Impl::pictureTexture(m_impl->overlay, size);
}

namespace {

/// A view's viewport in device pixels: its edges scaled and rounded, so that views side by side
/// still meet.
QRect deviceRect(const QRect &logical, double ratio)
{
    if (ratio == 1.0)
        return logical;
    const auto scaled = [ratio](int v) { return int(std::lround(v * ratio)); };
    const int x0 = scaled(logical.x()), y0 = scaled(logical.y());
    return QRect(x0, y0, scaled(logical.x() + logical.width()) - x0,
                 scaled(logical.y() + logical.height()) - y0);
}

}  // namespace

void GlRenderer::render(const DrawLog &log, const QSize &size, const QColor &background,
                        double devicePixelRatio)
{
    Impl &d = *m_impl;
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_SCISSOR_TEST);
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(float(background.redF()), float(background.greenF()), float(background.blueF()),
                    1.0f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    if (!d.ready)
        return;
    f->glEnable(GL_SCISSOR_TEST);
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    size_t planeCount = 0;
    int labelCount = 0;
    std::vector<QRect> cleared;  // the device rectangles of the passes so far
    for (const DrawPass &pass : log.passes()) {
        // Quads are placed in the view's logical pixels; the GL viewport maps them onto the
        // view's device pixels.
        const QRect vp = pass.viewport;
        const QRect device = deviceRect(vp, devicePixelRatio);
        const int glY = size.height() - (device.y() + device.height());
        f->glViewport(device.x(), glY, device.width(), device.height());
        f->glScissor(device.x(), glY, device.width(), device.height());
        // The whole framebuffer was cleared to the frame's background: a view of the same
        // background over no earlier view holds it already. (A scissored clear is a drawn quad
        // in a software OpenGL, whose first one compiles a shader.)
        const QColor bg = pass.background;
        const bool overlaps
            = std::any_of(cleared.begin(), cleared.end(),
                          [&device](const QRect &r) { return r.intersects(device); });
        if (overlaps || bg.redF() != background.redF() || bg.greenF() != background.greenF()
            || bg.blueF() != background.blueF()) {
            f->glClearColor(float(bg.redF()), float(bg.greenF()), float(bg.blueF()), 1.0f);
            f->glClear(GL_COLOR_BUFFER_BIT);
        }
        cleared.push_back(device);
        for (const DrawItem &item : pass.items) {
            if (item.kind == PrimitiveKind::Image && !item.image.isNull()
                && item.vertices.size() >= 2) {
                const QImage &img = item.image;
                const size_t slot = planeCount++;
                QOpenGLTexture &plane = d.planeTexture(slot, img.size());
                // A view that did not change hands over the same picture: it is uploaded already.
                if (d.planeKeys[slot] != img.cacheKey()) {
                    Impl::upload(plane, img);
                    d.planeKeys[slot] = img.cacheKey();
                }
                const QRectF rect(QPointF(item.vertices[0].x(), item.vertices[0].y()),
                                  QPointF(item.vertices[1].x(), item.vertices[1].y()));
                d.drawPicture(*f, plane, rect, vp.size());
            } else if (item.kind == PrimitiveKind::LabelMap && item.labels
                       && item.vertices.size() >= 2) {
                const QRectF rect(QPointF(item.vertices[0].x(), item.vertices[0].y()),
                                  QPointF(item.vertices[1].x(), item.vertices[1].y()));
                d.labels.draw(item.labels, rect, vp.size(), labelCount++);
            } else if (item.kind == PrimitiveKind::Volume && item.volume) {
                d.drawVolume(*f, pass, *item.volume, device);
            }
        }
    }
    d.endFrame();
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_BLEND);
    f->glViewport(0, 0, size.width(), size.height());
}

}  // namespace Quarvex::GL
