#include "QuadDrawing.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/GlLabelRenderer.h>
#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>

#include <QOpenGLBuffer>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPixelTransferOptions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <string>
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
out vec4 color;

float sampleAt(vec3 p) { return texture(volume, (p + 0.5) / size).r; }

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
    if (mode == 4) {
        float previous = 0.0;
        for (int i = 0; i < n; ++i, p += step) {
            float v = sampleAt(p);
            if (v >= isoValue) {
                vec3 at = p;
                if (i > 0 && v > previous) at -= step * ((v - isoValue) / (v - previous));
                color = vec4(surfaceColor * shade(at, isoValue, view), 1.0);
                return;
            }
            previous = v;
        }
        color = vec4(0.0);
        return;
    }
    if (mode == 0 || mode == 5) {
        vec4 acc = vec4(0.0);
        for (int i = 0; i < n && acc.a < opaque; ++i, p += step) {
            float v = texture(volume, (p + 0.5) / size).r;
            vec4 c = classifyStep(v);
            if (c.a <= 0.0) continue;
            if (mode == 5) c.rgb *= shade(p, v, view);
            float a = c.a;
            acc.rgb += (1.0 - acc.a) * a * c.rgb;
            acc.a += (1.0 - acc.a) * a;
        }
        color = acc;
        return;
    }
    float best = mode == 2 ? 1.0 : 0.0, sum = 0.0;
    for (int i = 0; i < n; ++i, p += step) {
        float v = texture(volume, (p + 0.5) / size).r;
        sum += v;
        best = mode == 2 ? min(best, v) : max(best, v);
    }
    float v = mode == 3 ? sum / float(max(n, 1)) : best;
    vec4 c = classify(v);
    float g = greyFromAlpha ? c.a : c.r;
    color = vec4(g, g, g, 1.0);
}
)";

/// A frame as a normalised 16-bit 3D texture, with the stored values its ends stand for.
struct VolumeTexture
{
    const SharedImage *image = nullptr;
    uint64_t version = 0;
    std::unique_ptr<QOpenGLTexture> texture;
    double vmin = 0.0, vmax = 1.0;
};

}  // namespace

struct GlRenderer::Impl
{
    QOpenGLShaderProgram image;
    QOpenGLShaderProgram volume;
    QOpenGLShaderProgram volumeLow;  // the ray caster while the user drags
    QOpenGLVertexArrayObject vao;
    QOpenGLBuffer vbo{QOpenGLBuffer::VertexBuffer};
    std::vector<std::unique_ptr<QOpenGLTexture>> planes;
    std::unique_ptr<QOpenGLTexture> lut;
    VolumeTexture volumeTexture;
    std::unique_ptr<QOpenGLFramebufferObject> lowFbo;
    GLuint nearestSampler = 0;  // the volume's sampling at low quality
    GlLabelRenderer labels;
    bool ready = false;

    void drawQuad(QOpenGLExtraFunctions &f, const QRectF &rect, const QSize &viewSize,
                  QOpenGLShaderProgram &program, bool flipV = false)
    {
        GL::drawQuad(f, vao, program, rect, viewSize,
                     flipV ? QRectF(QPointF(0, 1), QPointF(1, 0)) : QRectF(0, 0, 1, 1));
    }

    /// The texture for the `index`-th plane of a frame, of `size`. Each plane of a frame has
    /// its own, kept from frame to frame: an upload never waits for the drawing of another
    /// view's plane, and storage is allocated only when a view changes size.
    QOpenGLTexture &planeTexture(size_t index, const QSize &size)
    {
        if (index >= planes.size())
            planes.resize(index + 1);
        auto &plane = planes[index];
        if (!plane || plane->width() != size.width() || plane->height() != size.height()) {
            plane = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
            plane->setSize(size.width(), size.height());
            plane->setFormat(QOpenGLTexture::RGBA8_UNorm);
            plane->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
            plane->setMinMagFilters(QOpenGLTexture::Nearest, QOpenGLTexture::Nearest);
            plane->setWrapMode(QOpenGLTexture::ClampToEdge);
        }
        return *plane;
    }

    bool uploadVolume(const SharedImage &frame)
    {
        if (volumeTexture.image == &frame && volumeTexture.version == frame.memVersion()
            && volumeTexture.texture)
            return true;
        const MemImage *mem = frame.mem();
        if (!mem)
            return false;
        const ImageDescriptor &d = mem->descriptor();
        std::vector<uint16_t> data(size_t(d.width) * size_t(d.height) * size_t(d.slices));
        double vmin = 1e300, vmax = -1e300;
        // Channel 0 normalised to the frame's range: read by element type (the first view of a
        // large volume would otherwise spend seconds in per-voxel calls); half floats by value.
        const auto normalise = [&](const auto &value) {
            for (size_t i = 0; i < data.size(); ++i) {
                const double v = value(i * size_t(d.channels));
                vmin = std::min(vmin, v);
                vmax = std::max(vmax, v);
            }
            const double span = vmax > vmin ? vmax - vmin : 1.0;
            for (size_t i = 0; i < data.size(); ++i) {
                const double t = (value(i * size_t(d.channels)) - vmin) / span * 65535.0;
                data[i] = t >= 0.0 ? uint16_t(std::min(65535.0, t + 0.5)) : 0;
            }
        };
        if (d.pixelType == PixelType::Half)
            normalise([mem](size_t i) { return mem->valueAtIndex(i); });
        else
            visitTyped(const_cast<MemImage &>(*mem), [&](const auto &typed) {
                const auto *p = typed.pointer();
                normalise([p](size_t i) { return double(p[i]); });
            });
        auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target3D);
        texture->setSize(d.width, d.height, d.slices);
        texture->setFormat(QOpenGLTexture::R16_UNorm);
        texture->setMipLevels(1);
        texture->allocateStorage(QOpenGLTexture::Red, QOpenGLTexture::UInt16);
        QOpenGLPixelTransferOptions options;
        options.setAlignment(1);
        texture->setData(QOpenGLTexture::Red, QOpenGLTexture::UInt16, data.data(), &options);
        texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
        texture->setWrapMode(QOpenGLTexture::ClampToEdge);
        volumeTexture = {&frame, frame.memVersion(), std::move(texture), vmin, vmax};
        return true;
    }

    /// `device` is the pass's viewport in the framebuffer's device pixels.
    void drawVolume(QOpenGLExtraFunctions &f, const DrawPass &pass, const VolumeItem &item,
                    const QSize &framebuffer, const QRect &device)
    {
        if (!item.image || !uploadVolume(*item.image))
            return;
        const SharedImage &frame = *item.image;
        // Lookup table over the texture's normalised range.
        // Row 0: colour and opacity; row 1: the opacity of one ray step (so the shader needs no
        // power per sample).
        const bool low = item.lowQuality;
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
        // While the user drags, rays are cast for every kLowQualityShrink-th pixel in each
        // direction into a smaller framebuffer, which is then drawn scaled up.
        // Rays are cast per pixel of the target: the view's device pixels, or at low quality a
        // smaller framebuffer; the matrix takes target pixels to the view's logical ones.
        const QSize target = low ? QSize(std::max(1, pass.viewport.width() / kLowQualityShrink),
                                         std::max(1, pass.viewport.height() / kLowQualityShrink))
                                 : device.size();
        s.col(0) *= double(pass.viewport.width()) / target.width();
        s.col(1) *= double(pass.viewport.height()) / target.height();
        QMatrix4x4 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = float(s(r, c));
        GLint previousFbo = 0;
        GLint previousViewport[4] = {0, 0, 0, 0};
        if (low) {
            f.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);
            f.glGetIntegerv(GL_VIEWPORT, previousViewport);
            if (!lowFbo || lowFbo->size() != target)
                lowFbo = std::make_unique<QOpenGLFramebufferObject>(target);
            lowFbo->bind();
            f.glDisable(GL_SCISSOR_TEST);
            f.glViewport(0, 0, target.width(), target.height());
            f.glClearColor(0, 0, 0, 0);
            f.glClear(GL_COLOR_BUFFER_BIT);
        }
        const ImageDescriptor &d = frame.descriptor();
        QOpenGLShaderProgram &program = low ? volumeLow : volume;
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
        if (low) {
            program.setUniformValue("viewport",
                                    QVector4D(0, 0, float(target.width()), float(target.height())));
            program.setUniformValue("framebufferHeight", float(target.height()));
        } else {
            program.setUniformValue("viewport",
                                    QVector4D(float(device.x()), float(device.y()),
                                              float(device.width()), float(device.height())));
            program.setUniformValue("framebufferHeight", float(framebuffer.height()));
        }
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
        drawQuad(f, QRectF(0, 0, target.width(), target.height()), target, program);
        lut->release(1);
        if (low)
            f.glBindSampler(0, 0);
        volumeTexture.texture->release(0);
        program.release();
        if (low) {
            f.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFbo));
            f.glViewport(previousViewport[0], previousViewport[1], previousViewport[2],
                         previousViewport[3]);
            f.glEnable(GL_SCISSOR_TEST);
            image.bind();
            f.glActiveTexture(GL_TEXTURE0);
            f.glBindTexture(GL_TEXTURE_2D, lowFbo->texture());
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            f.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            image.setUniformValue("image", 0);
            image.setUniformValue("swapRedBlue", false);
            // The framebuffer's rows run bottom-up: the quad's texture coordinates flip.
            drawQuad(f, QRectF(0, 0, pass.viewport.width(), pass.viewport.height()),
                     pass.viewport.size(), image, true);
            f.glBindTexture(GL_TEXTURE_2D, 0);
            image.release();
        }
    }
};

GlRenderer::GlRenderer()
    : m_impl(std::make_unique<Impl>())
{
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
    // The same caster with LOW_QUALITY defined, right after its version line.
    static const std::string lowQuality = [] {
        std::string source = kVolumeFragment;
        return source.insert(source.find('\n') + 1, "#define LOW_QUALITY\n");
    }();
    if (!buildQuadProgram(d.image, kImageFragment) || !buildQuadProgram(d.volume, kVolumeFragment)
        || !buildQuadProgram(d.volumeLow, lowQuality.c_str()))
        return false;
    if (!d.labels.initialize())
        return false;
    createQuadBuffers(d.vao, d.vbo);
    auto *f = QOpenGLContext::currentContext()->extraFunctions();
    f->glGenSamplers(1, &d.nearestSampler);
    f->glSamplerParameteri(d.nearestSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glSamplerParameteri(d.nearestSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        f->glSamplerParameteri(d.nearestSampler, wrap, GL_CLAMP_TO_EDGE);
    d.ready = true;
    return true;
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
    for (const DrawPass &pass : log.passes()) {
        // Quads are placed in the view's logical pixels; the GL viewport maps them onto the
        // view's device pixels.
        const QRect vp = pass.viewport;
        const QRect device = deviceRect(vp, devicePixelRatio);
        const int glY = size.height() - (device.y() + device.height());
        f->glViewport(device.x(), glY, device.width(), device.height());
        f->glScissor(device.x(), glY, device.width(), device.height());
        const QColor bg = pass.background;
        f->glClearColor(float(bg.redF()), float(bg.greenF()), float(bg.blueF()), 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
        for (const DrawItem &item : pass.items) {
            if (item.kind == PrimitiveKind::Image && !item.image.isNull()
                && item.vertices.size() >= 2) {
                const QImage &img = item.image;
                QOpenGLTexture &plane = d.planeTexture(planeCount++, img.size());
                QOpenGLPixelTransferOptions options;
                options.setAlignment(4);
                options.setRowLength(img.bytesPerLine() / 4);
                plane.setData(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8, img.constBits(),
                              &options);
                d.image.bind();
                plane.bind(0);
                d.image.setUniformValue("image", 0);
                d.image.setUniformValue("swapRedBlue", true);
                const QRectF rect(QPointF(item.vertices[0].x(), item.vertices[0].y()),
                                  QPointF(item.vertices[1].x(), item.vertices[1].y()));
                d.drawQuad(*f, rect, vp.size(), d.image);
                plane.release(0);
                d.image.release();
            } else if (item.kind == PrimitiveKind::LabelMap && item.labels
                       && item.vertices.size() >= 2) {
                const QRectF rect(QPointF(item.vertices[0].x(), item.vertices[0].y()),
                                  QPointF(item.vertices[1].x(), item.vertices[1].y()));
                d.labels.draw(*item.labels, rect, vp.size(), labelCount++);
            } else if (item.kind == PrimitiveKind::Volume && item.volume) {
                d.drawVolume(*f, pass, *item.volume, size, device);
            }
        }
    }
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_BLEND);
    f->glViewport(0, 0, size.width(), size.height());
}

}  // namespace Quarvex::GL
